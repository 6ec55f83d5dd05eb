import os
import re
import sys
from contextlib import contextmanager
from typing import Any, Optional, Union

import pandas as pd
from importlib_resources import files
from IPython import display
from rich.console import Console
from rich.markdown import Markdown
from rich.table import Table

from nalvo_shared import resources

from ._html import Html
from ._ipython import IPython
from ._logo import Logo


class Ui:
    """UI base class for NalvoAI."""

    NA_REP = ""

    def __init__(self) -> None:
        self.html = Html()
        self.logo = Logo()
        self.ipython = IPython()
        self.console = Console()
        self.is_in_ipynb = self._is_in_ipynb()

    @staticmethod
    def _is_in_ipynb() -> bool:
        """Determine whether we're in a Jupyter Notebook by checking for the existence of a kernel."""
        try:
            from IPython import get_ipython

            if "IPKernelApp" not in get_ipython().config:
                return False
        except ImportError:
            return False
        except AttributeError:
            return False
        return True

    def print(self, text: Union[str, Any]) -> None:
        """Print text to console or notebook via Rich, when SHOW_CONSOLE_OUTPUT is True."""
        if self._show_console_output():
            self.console.print(text)

    def print_debug(self, text: Union[str, Any]) -> None:
        """Print debug text to console or notebook via Rich, when SHOW_CONSOLE_OUTPUT is True."""
        if self._show_console_output():
            self.console.print(text)

    def print_markdown(self, markdown: str) -> None:
        """Print markdown to the console or notebook via Rich when SHOW_CONSOLE_OUTPUT is True."""
        if self._show_console_output():
            self.console.print(Markdown(markdown))

    def clean_string(self, val: str) -> str:
        """Clean a string for display in the UI.

        Leading and trailing whitespace is removed and newlines become spaces; runs of
        spaces collapse to one.
        """
        return re.sub(" +", " ", val.replace("\n", " ").strip())

    def _show_console_output(self) -> bool:
        """Return True if console output should be shown based on configuration."""
        from nalvo_shared import CONFIG

        return bool(CONFIG.SHOW_CONSOLE_OUTPUT)

    def show(self, obj: Union[pd.DataFrame, Any]) -> None:
        """Display an object smartly depending on environment and object type.

        An object with its own ``.show()`` method is shown by that method. Otherwise the
        object is printed by the console renderer, which displays both in a console and in
        a notebook (where a DataFrame is shown as an HTML table).

        Args:
            obj: Object or DataFrame to show.
        """
        own_show = getattr(obj, "show", None)
        if own_show and callable(own_show):
            own_show()
        elif isinstance(obj, pd.DataFrame) and self.is_in_ipynb:
            display.display(display.HTML(obj.to_html()))
        else:
            self.console.print(obj)

    @staticmethod
    @contextmanager
    def suppress_stdout():
        """Suppress output to stdout from any source.

        Example:
            >>> print("shown")
            >>> with Ui.suppress_stdout():
            ...     print("not shown")
        """
        with open(os.devnull, "w") as devnull:
            old_stdout = sys.stdout
            sys.stdout = devnull
            try:
                yield
            finally:
                sys.stdout = old_stdout

    def init_notebook(self) -> None:
        """Initialize notebook for NalvoAI look-and-feel.

        If not executing in a notebook, has no effect on execution.
        """
        if not self.is_in_ipynb:
            return
        css = files(resources).joinpath("ipynb.css").read_text()
        display.display(display.HTML("<style>" + css + "</style>"))

    def df_to_table(
        self,
        df: pd.DataFrame,
        rich_table: Table,
        show_index: bool = True,
        index_name: Optional[str] = None,
    ) -> Table:
        """Convert a pandas.DataFrame obj into a rich.Table obj.

        Args:
            df: The DataFrame to convert.
            rich_table: The rich Table to fill; columns and rows are added to it.
            show_index: Add a first column holding the row positions 0, 1, ...
            index_name: Title of that column (empty when not given).

        Returns:
            The rich Table passed in, filled with the DataFrame's columns and rows.
        """
        if show_index:
            rich_table.add_column(str(index_name) if index_name else "")
        for column in df.columns:
            rich_table.add_column(str(column))
        for index, values in enumerate(df.values.tolist()):
            row = [str(index)] if show_index else []
            row += [str(value) for value in values]
            rich_table.add_row(*row)
        return rich_table
