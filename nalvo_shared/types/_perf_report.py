from typing import Dict, Optional

import pandas as pd
from rich.align import Align
from rich.console import Group
from rich.markdown import Markdown
from rich.panel import Panel
from rich.table import Table
from sqlmodel import Field, SQLModel

from nalvo_shared import ui

from ._types_shared import get_new_id

TIMERS_NOTE = (
    "(Timers are available as a collection of pandas dataframes on the `timers` attribute "
    "of the `PerfReport` type.)"
)


class PerfReport(SQLModel, table=False):
    """Performance report."""

    class Config:
        arbitrary_types_allowed = True

    id: str = Field(default_factory=get_new_id)
    name: str = "Performance Report"
    description: Optional[str] = None
    body: Optional[str] = None
    timers: Optional[Dict[str, pd.DataFrame]] = None
    timers_json: Optional[str] = None

    def show(self) -> None:
        """Display the performance report in a context-aware manner."""
        parts = []
        if self.description:
            parts.append(Align(self.description, align="center"))
        if self.body:
            parts.append(Markdown(self.body))
        if self.timers:
            for key in self.timers:
                frame = self.timers[key]
                if isinstance(frame, pd.DataFrame):
                    table = Table(title=key, expand=True)
                    parts.append(ui.df_to_table(frame, rich_table=table, show_index=False))
        parts.append(Align(TIMERS_NOTE, align="center"))
        ui.console.print(Panel(Group(*parts), title=self.name))

    def _ipython_display_(self) -> None:
        """Display the performance report in a Jupyter notebook."""
        self.show()
