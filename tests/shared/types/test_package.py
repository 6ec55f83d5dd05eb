from nalvo_shared import types
from nalvo_shared.types import (
    Blob, BlobDataType, BlobResponse, Log, LogEntry, LogLevel, NalvoType, PerfReport, get_new_id,
)
from nalvo_shared.types import _blob, _log, _log_entry, _log_level, _nalvo_type, _perf_report
from nalvo_shared.types import _types_shared

NAMES = ["Blob", "BlobDataType", "BlobResponse", "Log", "LogEntry", "LogLevel", "PerfReport",
         "NalvoType", "get_new_id"]


def test_the_package_publishes_nine_names():
    assert types.__all__ == NAMES
    namespace = {}
    exec("from nalvo_shared.types import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(NAMES)
    homes = [_blob, _blob, _blob, _log, _log_entry, _log_level, _perf_report, _nalvo_type,
             _types_shared]
    for name, home in zip(NAMES, homes):
        assert namespace[name] is getattr(home, name)


def test_documentation_texts():
    assert (Blob.__doc__, BlobResponse.__doc__) == (None, None)
    assert Log.__doc__ == "A Collection of `LogEntry` Records"
    assert LogEntry.__doc__ == "Log entry."
    assert _log_entry.__doc__ == "This module contains a dataclass for log entries."
    assert LogLevel.__doc__ == "Enum class denoting log level."
    assert PerfReport.__doc__ == "Performance report."
    assert PerfReport.show.__doc__ == "Display the performance report in a context-aware manner."
    assert PerfReport._ipython_display_.__doc__ == (
        "Display the performance report in a Jupyter notebook."
    )
    assert Log._ipython_display_.__doc__ == "Display guidance for IPython."
    assert Log.to_dataframe.__doc__ == (
        "The object's `LogEntry` collection converted to a dataframe."
    )
    assert Log.tail.__doc__ == "An unfiltered real-time tail of the current global log."
    assert Log.get.__doc__.split("\n")[0] == "A filtered, real-time, `Log` collection of `LogEntry`"
    assert Log.get.__doc__.split("\n")[1].strip() == "records."
    assert get_new_id.__doc__
    for method in ("save", "get", "log"):
        assert getattr(NalvoType, method).__doc__, method
    private = ["common_columns", "common_columns_list", "log", "to_pickle", "to_dict",
               "to_tuple", "to_json", "to_dataframe", "validate", "fields_dict", "summary",
               "summary_fields", "summary_styled", "show"]
    for method in private:
        assert ":meta private:" in getattr(NalvoType, method).__doc__, method
    for method in ("id_columns", "all_persist_columns_list", "_json_serialize_non_default"):
        assert getattr(NalvoType, method).__doc__ is None, method


def test_without_the_relational_toolkit_the_package_does_not_import(run_python):
    values = run_python(
        """
        import json, sys
        sys.modules["sqlalchemy"] = None  # makes the toolkit look absent
        try:
            import nalvo_shared.types
        except ImportError as error:
            print(json.dumps(["ImportError", "nalvo_shared.types" in sys.modules]))
        """
    )
    assert values == ["ImportError", False]


def test_the_sibling_stand_in_is_not_shipped(run_python):
    # The installed packages, with the test folders off the path.
    values = run_python(
        """
        import importlib.util, json
        print(json.dumps(importlib.util.find_spec("nalvo_ai") is None))
        """
    )
    assert values is True


def test_import_and_save_where_the_user_has_no_login_name(run_python):
    # A container running under a user id without a name: no name in the environment and
    # none in the user database. The user column stays empty.
    values = run_python(
        """
        import json, os, platform, pwd
        for name in ("LOGNAME", "USER", "LNAME", "USERNAME"):
            os.environ.pop(name, None)

        def unknown(uid):
            raise KeyError("getpwuid(): uid not found: %d" % uid)

        pwd.getpwuid = unknown
        import nalvo_shared
        from nalvo_shared.types import LogEntry, NalvoType

        nalvo_shared.db.set_db("sqlite+pysqlite:///store.db")
        entry = LogEntry("made without a login name").save()
        entry.text = "changed"
        entry.save()
        rows = nalvo_shared.db.sql_to_df('SELECT text, "__user__", "__node__" FROM log')
        print(json.dumps([rows.to_dict("records"), platform.node(),
                          NalvoType.common_columns_list()]))
        """
    )
    rows, node, columns = values
    assert rows == [{"text": "changed", "__user__": None, "__node__": node}]
    assert columns == ["created", "updated", "__user__", "__node__", "__version__"]
