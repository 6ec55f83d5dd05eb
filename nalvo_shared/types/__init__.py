from ._blob import Blob, BlobDataType, BlobResponse
from ._log import Log
from ._log_entry import LogEntry
from ._log_level import LogLevel
from ._perf_report import PerfReport
from ._nalvo_type import NalvoType
from ._types_shared import get_new_id

__all__ = [
    "Blob",
    "BlobDataType",
    "BlobResponse",
    "Log",
    "LogEntry",
    "LogLevel",
    "PerfReport",
    "NalvoType",
    "get_new_id",
]
