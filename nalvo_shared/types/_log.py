from __future__ import annotations

from typing import List, Optional

import pandas as pd
from IPython import display
from rich.console import Console
from rich.table import Table

from ._log_entry import LogEntry
from ._log_level import LogLevel


class Log(List[LogEntry]):
    """A Collection of `LogEntry` Records"""

    MAX_RECORDS = 200

    def __str__(self) -> str:
        return "".join(
            f"{entry.datetime} | {LogLevel(entry.log_level).name} | {entry.text}\n"
            for entry in self
        )

    def show(self) -> None:
        from nalvo_shared import ui

        if ui.is_in_ipynb:
            styler = self.to_dataframe().style
            styler.set_table_styles(
                [
                    {"selector": "table", "props": "width:100%;"},
                    {"selector": "thead", "props": "text-align:left;"},
                ]
            )
            display.display(styler)
        else:
            table = self._log_table()
            Console().print(table)

    def _log_table(self) -> Table:
        table = Table(title="Log", expand=True)
        for header in ("Date", "Nalvo ID", "Level", "Entry"):
            table.add_column(header)
        for entry in self:
            table.add_row(
                str(entry.datetime), entry.nalvo_id, LogLevel(entry.log_level).name, entry.text
            )
        return table

    def __rich__(self) -> Table:
        return self._log_table()

    def _ipython_display_(self) -> None:
        """Display guidance for IPython."""
        self.show()

    def to_dataframe(self) -> pd.DataFrame:
        """The object's `LogEntry` collection converted to a dataframe."""
        return pd.DataFrame([entry.to_dict() for entry in self])

    @staticmethod
    def tail(max_records: Optional[int] = None) -> Log:
        """An unfiltered real-time tail of the current global log."""
        limit = max_records if max_records else Log.MAX_RECORDS
        return Log._select(None, None, limit, newest=True)

    @staticmethod
    def get(
        nalvo_id: Optional[str] = None,
        max_records: Optional[int] = None,
        for_display: Optional[bool] = None,
    ) -> Log:
        """A filtered, real-time, `Log` collection of `LogEntry`
        records."""
        limit = max_records if max_records else Log.MAX_RECORDS
        return Log._select(nalvo_id, for_display, limit, newest=False)

    @staticmethod
    def _select(nalvo_id, for_display, limit, newest: bool) -> Log:
        """Entries in ascending time: the oldest ``limit`` ones, or with ``newest`` the
        newest ``limit`` ones."""
        from nalvo_shared import db
        from nalvo_shared._db import hand_back

        with db._shared_session() as session:
            query = session.query(LogEntry)
            if nalvo_id:
                query = query.filter(LogEntry.nalvo_id == nalvo_id)
            if isinstance(for_display, bool):
                query = query.filter(LogEntry.for_display == for_display)
            if newest:
                entries = query.order_by(LogEntry.datetime.desc()).limit(limit).all()
                entries.reverse()
            else:
                entries = query.order_by(LogEntry.datetime).limit(limit).all()
            # The entries leave the shared session: reading them never reaches it again.
            entries = hand_back(session, entries)
        return Log(entries)
