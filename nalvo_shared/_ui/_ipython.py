from IPython.display import Markdown as Md

from ._html import Html


class IPython:
    logo = Md(Html.LOGO_SVG)
