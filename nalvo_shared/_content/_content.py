import base64
import os
import re
import tempfile
import threading
from pathlib import Path
from typing import Dict, Optional, Union

import plotly.io as pio
from plotly.graph_objects import Figure

from nalvo_shared._ui import Ui

_REFERENCE = re.compile(r"{{([a-zA-Z-]+)}}")

# Nested references are expanded by nested lookups. A cycle (or an absurdly deep chain)
# stops here with RecursionError, long before the interpreter's own stack is at risk.
_MAX_NESTING = 200

# Media types of the image formats that plotly exports, for inline data URIs.
_MEDIA_TYPES = {
    "png": "image/png",
    "jpg": "image/jpeg",
    "jpeg": "image/jpeg",
    "webp": "image/webp",
    "svg": "image/svg+xml",
    "pdf": "application/pdf",
    "eps": "application/postscript",
}

_nesting = threading.local()


class Content(Dict[str, str]):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._ui = Ui()
        self._set_default_content()

    def _set_default_content(self) -> None:
        """This represents onboard, default content available to all users."""
        self["test"] = "This is test content *with markup*."
        self["name"] = "World"
        self["hello-world"] = "Hello, {{name}}!"

    def __getitem__(self, key: str) -> str:
        value = super().__getitem__(key)
        if not isinstance(value, str):
            return value
        depth = getattr(_nesting, "depth", 0)
        if depth >= _MAX_NESTING:
            raise RecursionError(
                f"Content references nest deeper than {_MAX_NESTING} levels "
                f"(a reference cycle?) at key {key!r}"
            )
        _nesting.depth = depth + 1
        try:
            return _REFERENCE.sub(lambda match: self[match.group(1)], value)
        finally:
            _nesting.depth = depth

    def load_dir(self, path: Union[str, Path]) -> None:
        """Load content from a directory"""
        if not isinstance(path, Path):
            path = Path(path)
        if not path.exists():
            raise FileNotFoundError("Path " + str(path) + " does not exist")
        if not path.is_dir():
            raise ValueError("Path " + str(path) + " is not a directory")
        for entry in path.glob("*.md"):
            text = entry.read_text(encoding="utf-8")
            self[entry.stem] = text

    def load_file(self, path: Union[str, Path]) -> None:
        """Load content from a file"""
        if not isinstance(path, Path):
            path = Path(path)
        if not path.exists():
            raise FileNotFoundError("Path " + str(path) + " does not exist")
        if not path.is_file():
            raise ValueError("Path " + str(path) + " is not a file")
        text = path.read_text(encoding="utf-8")
        self[path.stem] = text

    def add_plot_as_embedded(self, key: str, plot: Figure) -> None:
        """Convert a plotly figure to an embeddable HTML IMG and add to
        dict."""
        self[key] = "<div>" + self.plot_to_embedded_img(plot) + "</div>"

    def add_plot_as_local_path(self, key: str, plot: Figure) -> None:
        """Convert a plotly figure to a local image file and add to dict."""
        self[key] = "<div><img src='file://" + self.plot_to_local_path(plot) + "' /></div>"

    def plot_to_local_path(self, plot: Figure, format: str = "png") -> str:
        """Convert a plotly figure to a local temp image file on the
        file system."""
        image = pio.to_image(plot, format=format)
        descriptor, path = tempfile.mkstemp(suffix="." + format)
        os.close(descriptor)
        with open(path, "wb") as file:
            file.write(image)
        return os.path.abspath(path)

    def plot_to_embedded_img(self, plot: Figure, format: str = "png") -> str:
        """Convert a plotly figure to an embeddable HTML IMG."""
        image = pio.to_image(plot, format=format)
        encoded = base64.b64encode(image).decode("ascii")
        media_type = _media_type(format)
        return '<img src="data:' + media_type + ";base64," + encoded + '" />'


def _media_type(format: Optional[str]) -> str:
    return _MEDIA_TYPES.get(str(format).lower(), "image/" + str(format).lower())
