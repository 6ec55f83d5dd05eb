import rich
from importlib_resources import files
from IPython.display import Markdown
from rich.console import Console

import nalvo_shared
from nalvo_shared._ui._html import Html
from nalvo_shared._ui._ipython import IPython as IPythonAsset
from nalvo_shared._ui._logo import Logo

LOGO_FILE_TEXT = files(nalvo_shared.resources).joinpath("logo.svg").read_text()


def test_logo_text_and_assets():
    logo = Logo()
    assert str(logo) == "NalvoAI"
    assert logo() is logo
    assert Logo.HTML is Html.LOGO_SVG
    assert Html.LOGO_SVG == LOGO_FILE_TEXT
    assert LOGO_FILE_TEXT.lstrip().startswith("<svg")
    assert isinstance(IPythonAsset.logo, Markdown)
    assert IPythonAsset.logo.data == LOGO_FILE_TEXT
    assert nalvo_shared.ui.logo() is nalvo_shared.ui.logo


def words(text):
    """The words of rendered text, without the heading's box drawing."""
    return [word for word in text.split() if word.isalnum()]


def test_rich_prints_the_heading_once_and_nothing_else(capsys):
    logo = Logo()
    assert logo.__rich__() is not None
    rich.print(logo)
    assert words(capsys.readouterr().out) == ["NalvoAI"]

    console = Console(record=True, width=60)
    console.print(logo)
    assert words(console.export_text()) == ["NalvoAI"]


def test_notebook_hook_shows_the_svg_as_markdown(monkeypatch):
    import nalvo_shared._ui._logo as logo_module

    shown = []
    monkeypatch.setattr(logo_module, "display_markdown", lambda *objs, **kw: shown.append(objs))
    assert Logo()._ipython_display_() is None
    assert len(shown) == 1 and len(shown[0]) == 1
    assert isinstance(shown[0][0], Markdown)
    assert shown[0][0].data == LOGO_FILE_TEXT
