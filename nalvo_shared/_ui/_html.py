from importlib_resources import files

from nalvo_shared import resources


class Html:
    LOGO_SVG = files(resources).joinpath("logo.svg").read_text()
