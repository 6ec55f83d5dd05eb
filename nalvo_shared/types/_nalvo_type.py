from __future__ import annotations

import getpass
import json
from abc import ABC
from datetime import datetime
from pathlib import Path
from platform import node
from typing import Any, Dict, List, Optional, TypeVar, Union

import attr
import dill as pickle
import pandas as pd
import stringcase
from IPython import display
from rich.console import Console
from rich.table import Table
from sqlalchemy import Column, DateTime, String, func
from sqlalchemy.orm import class_mapper

from nalvo_shared import __version__, db, ui
from nalvo_shared._db import read_record, save_record

from ._log_level import LogLevel
from ._types_shared import get_new_id, replace_file

T = TypeVar("T")


def _login_name() -> Optional[str]:
    """The operating system's login name, or None where the user has none (a container
    running under a user id without a name): the user column is then left empty."""
    try:
        return getpass.getuser()
    except (KeyError, OSError, ImportError):
        return None


@attr.s
class NalvoType(ABC):
    """Base of the persisted data types: a record identifier and the bookkeeping values of
    who made or changed the record where, and with which version of the package."""

    _NLV_SUMMARY_ORDER = "_nlv_summary_order"
    _NLV_SUMMARY_GROUP = "_nlv_summary_group"
    _NLV_HIDE_SUMMARY = "_nlv_hide_summary"

    @classmethod
    def id_columns(cls) -> List[Column]:
        return [Column("id", String(db.ID_LEN), primary_key=True, default=get_new_id)]

    @classmethod
    def common_columns(cls) -> List[Column]:
        """Bookkeeping columns of a persisted type's table.

        The login and machine names are those current when the columns are made. Where
        the user has no login name, the user column is left empty.

        :meta private:
        """
        return [
            Column("created", DateTime(timezone=True), default=func.now()),
            Column("updated", DateTime(timezone=True), default=func.now(), onupdate=func.now()),
            Column("__user__", String(db.STR_LEN), default=_login_name(), onupdate=_login_name()),
            Column("__node__", String(db.STR_LEN), default=node(), onupdate=node()),
            Column("__version__", String(db.STR_LEN), default=__version__, onupdate=__version__),
        ]

    @classmethod
    def common_columns_list(cls) -> List[str]:
        """Names of the bookkeeping columns.

        :meta private:
        """
        return [column.name for column in cls.common_columns()]

    @classmethod
    def all_persist_columns_list(cls) -> List[str]:
        return cls.common_columns_list() + [column.name for column in cls.id_columns()]

    id: str = attr.ib(init=False, factory=get_new_id)
    created: Optional[datetime] = attr.ib(init=False, default=None)
    updated: Optional[datetime] = attr.ib(init=False, default=None)
    __user__: Optional[str] = attr.ib(init=False, default=None)
    __node__: Optional[str] = attr.ib(init=False, factory=node)
    __version__: Optional[str] = attr.ib(init=False, default=__version__)

    def save(self: T) -> T:
        """Save the object to the shared database.

        The object is written through a copy in the shared session and the session is
        committed, which writes everything pending in it. The object itself never enters
        the session: it comes back with the values that the database gave it (such as
        ``created`` and ``updated``), so reading it never reaches the database, even
        while it is being saved, and saving it again writes its changes (a changed
        ``id`` included: the row takes the new one; so is a pickled or JSON value changed
        in place). Where the database lacks the object's row (deleted there, or another
        database since), the object is written as a new row; saved into another database
        than the one it was last saved to or read from, it writes all its columns. When
        the write fails, the session is rolled back (dropping everything else pending in
        it as well), the object keeps its values and the error is raised, so the next
        save starts afresh.
        Saves and reads of several threads take turns on the shared session.

        Returns:
            The object itself.
        """
        with db._shared_session() as session:
            save_record(session, self)
        return self

    @classmethod
    def get(cls: T, id: str) -> Optional[T]:
        """Fetch the object of this type with the identifier ``id``.

        Args:
            id: The object's identifier.

        Returns:
            The object, or None when no row of this type has that identifier. An
            object that a save or read gave and that is still held somewhere is that
            very object, as it is held, once the database confirms its row; others are
            read from the database.
        """
        class_mapper(cls)  # an unmapped class raises the toolkit's unmapped-class error
        with db._shared_session() as session:
            return read_record(session, cls, id)

    def log(self, for_display: Optional[bool] = None, max_records: Optional[int] = None):
        """The entries of the database log that belong to this object, oldest first.

        Args:
            for_display: When True or False, only the entries whose display flag is that.
            max_records: At most this many entries (200 when not given).

        Returns:
            A `Log` collection of `LogEntry` records.

        :meta private:
        """
        from ._log import Log

        return Log.get(nalvo_id=self.id, for_display=for_display, max_records=max_records)

    def to_pickle(self, path: Union[Path, str]) -> None:
        """Write the object to the file ``path`` as a pickle.

        The file is replaced only once the pickle is complete: when pickling fails, an
        existing file and its folder are left as they were.

        :meta private:
        """
        if isinstance(path, str):
            path = Path(path)
        elif not isinstance(path, Path):
            raise ValueError("`path` must be of type Path or str.")
        replace_file(path, lambda file: pickle.dump(self, file), binary=True)

    def to_dict(self) -> dict:
        """The object's own attribute dictionary (not a copy).

        :meta private:
        """
        return self.__dict__

    def to_tuple(self) -> tuple:
        """The values of the object's fields, in declaration order.

        :meta private:
        """
        return attr.astuple(self)

    def to_json(self, indent=None, path: Optional[Path] = None) -> str:
        """The object as JSON text, also written to the file ``path`` when it is given.

        Values that JSON cannot hold are written as null. The file is replaced only once
        the text is written whole: when writing fails, an existing file and its folder are
        left as they were.

        :meta private:
        """
        text = json.dumps(self.to_dict(), indent=indent, default=self._json_serialize_non_default)
        if path:
            replace_file(Path(path), lambda file: file.write(text), binary=False)
        return text

    @staticmethod
    def _json_serialize_non_default(val: Any) -> Any:
        return None

    def to_dataframe(self) -> pd.DataFrame:
        """The object as a DataFrame of one row, one column per attribute.

        :meta private:
        """
        return pd.DataFrame({key: [value] for key, value in self.to_dict().items()})

    def validate(self) -> None:
        """Run the validators of the object's fields.

        :meta private:
        """
        attr.validate(self)

    def __str__(self) -> str:
        return str(self.summary())

    def show(self):
        """Display the object: a styled table in a notebook, a table on the console otherwise.

        :meta private:
        """
        if ui.is_in_ipynb:
            display.display(self.summary_styled())
        else:
            Console().print(self)

    def summary_styled(self) -> pd.DataFrame:
        """The summary as a styled table, titled with the object's title.

        :meta private:
        """
        styler = self.summary().style
        styler = styler.set_table_styles(
            {1: [{"selector": "", "props": [("text-align", "left")]}]}, overwrite=False
        )
        styler = styler.set_table_styles(
            [{"selector": "th", "props": [("display", "none"), ("hidden", "true")]}],
            overwrite=False,
        )
        return styler.hide(axis="index").set_caption(self.__object_title())

    def _ipython_display_(self) -> None:
        display.display(self.summary_styled())

    def fields_dict(self) -> Dict[str, attr.Attribute]:
        """The descriptions of the object's fields, by name, in declaration order.

        :meta private:
        """
        return attr.fields_dict(type(self))

    def __rich__(self) -> Table:
        table = Table(title=self.__object_title(), show_header=False, expand=True)
        for key, value in self.summary().itertuples(index=False):
            table.add_row(str(key), str(value))
        return table

    def summary_fields(self) -> Dict[str, attr.Attribute]:
        """The fields shown in the summary: all but those hidden in their metadata.

        :meta private:
        """
        hide = self._NLV_HIDE_SUMMARY
        return {
            name: field
            for name, field in self.fields_dict().items()
            if not field.metadata.get(hide)
        }

    def summary(self, include_log_summary: bool = True) -> pd.DataFrame:
        """Two columns: each shown field's name and text, then the object's log items.

        :meta private:
        """
        from nalvo_ai.types import Dataset, Features, Hyperparameters, Model, Vuzozodov

        sibling = (Dataset, Model, Features, Hyperparameters, Vuzozodov)
        summary: Dict[str, str] = {}
        for name in self.summary_fields():
            if name.startswith("_"):
                continue
            text = self._summary_text(getattr(self, name, None), *sibling)
            if text:
                summary[name] = text
        if include_log_summary:
            self._append_log_items(summary)
        return pd.DataFrame(list(summary.items()))

    def _summary_text(self, value, Dataset, Model, Features, Hyperparameters, Vuzozodov):
        """The text of one field value in the summary; None or empty when it gives no row.

        The five classes are the record types of the model-building package.
        """
        if value is None:
            return None
        if isinstance(value, (int, float)):
            return str(value)
        if isinstance(value, str):
            return ui.clean_string(value)
        if isinstance(value, datetime):
            return str(value)
        if isinstance(value, Dataset):
            if value.frame is None:
                return "Empty"
            text = f"{value.id} {value.framework_type}"
            return text + " with predictions" if value.predictions is not None else text
        if isinstance(value, Model):
            return f"Model: {value.title if value.title else ''} {value.id} ({value.model_type})"
        if isinstance(value, Features):
            return f"{len(value.training())} - See `.features` for detail."
        if isinstance(value, Hyperparameters):
            return f"{value.short_summary()} - See `.hyperparameters` for detail."
        if isinstance(value, Vuzozodov):
            return "See `.vuzozodov` for detail."
        if isinstance(value, pd.DataFrame):
            return f"pandas DataFrame ({len(value.columns)}x{len(value)})"
        if isinstance(value, NalvoType):
            return str(value)
        if self._is_string_list(value):
            return ", ".join(value)
        return "(not displayed)"

    def _append_log_items(self, summary: Dict[str, str]) -> Dict[str, str]:
        nalvo_id = getattr(self, "id", None)
        if not nalvo_id:
            return summary
        from nalvo_ai.types import Log

        count = 0
        for entry in Log.get(nalvo_id=nalvo_id, for_display=True):
            count += 1
            key = f"{LogLevel(entry.log_level).name.lower()} ({count})"
            summary[key] = self.__truncation_warn(entry.text, entry.id)
        return summary

    @staticmethod
    def __truncation_warn(text: str, log_id: Optional[str] = None, limit: int = 255) -> str:
        if len(text) <= limit:
            return text
        return f"{text[:limit]}... [See .log(), ID: {log_id}.]"

    def __object_title(self) -> str:
        return stringcase.titlecase(type(self).__name__)

    def _is_string_list(self, obj) -> bool:
        return isinstance(obj, list) and all(isinstance(item, str) for item in obj)
