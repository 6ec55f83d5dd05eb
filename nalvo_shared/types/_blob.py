from __future__ import annotations

from datetime import datetime
from enum import Enum
from typing import Any, List, Optional

import dill
import pandas as pd
from sqlmodel import Column, Field, PickleType, SQLModel

from nalvo_shared.orm._base import _same_value

from ._types_shared import get_new_id


def _get_blob_id() -> str:
    return "b-" + get_new_id()


class BlobDataType(str, Enum):
    ANY = "any"
    DATAFRAME = "dataframe"
    SERIES = "series"


class Blob(SQLModel, table=True):
    id: str = Field(default_factory=_get_blob_id, primary_key=True)
    expires: Optional[datetime] = None
    # Pickled with dill. Reading a blob unpickles it, which runs code named by the data:
    # a database is as trusted as the code that reads it. Tables compare as changed
    # rather than element by element, so replacing a stored table saves.
    data: Optional[Any] = Field(
        default=None, sa_column=Column(PickleType(pickler=dill, comparator=_same_value))
    )
    content_type: Optional[str] = None
    filename: Optional[str] = None
    extension: Optional[str] = None

    def as_dataframe(self) -> pd.DataFrame:
        if isinstance(self.data, pd.DataFrame):
            return self.data
        raise ValueError(f"Blob cannot be evaluated as a DataFrame. Blob type: {type(self.data)}")

    def as_series(self) -> pd.Series:
        if isinstance(self.data, pd.Series):
            return self.data
        raise ValueError(f"Blob cannot be evaluated as a Series. Blob type: {type(self.data)}")


class BlobResponse(SQLModel):
    id: str
    expires: Optional[datetime] = None
    content_type: Optional[str] = None
    filename: Optional[str] = None
    extension: Optional[str] = None
    uri: Optional[str] = None
    rows: Optional[int] = None
    cols: Optional[int] = None
    column_names: Optional[List[str]] = None
