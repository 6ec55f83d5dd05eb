from IPython.display import Markdown as Md
from IPython.display import display_markdown
from rich.markdown import Markdown

from ._html import Html


class Logo:
    HTML = Html.LOGO_SVG
    TEXT = "NalvoAI"

    def __call__(self) -> "Logo":
        return self

    def _ipython_display_(self):
        display_markdown(Md(self.HTML))

    def __str__(self) -> str:
        return self.TEXT

    def __rich__(self) -> Markdown:
        # rich asks for something to render: hand it the heading, so that rich.print(logo)
        # or Console().print(logo) prints the heading once and nothing else.
        return Markdown("# " + self.TEXT)
