"""A stand-in for the public data server on 127.0.0.1, and synthetic reference files in
the layouts the readers expect.

Every test here runs with the cache directory in its own temporary folder and the data
server's base URL pointed at a closed loopback port, so nothing can reach beyond this
machine; the ``data_server`` fixture points it at a live loopback server instead.
"""
import gzip
import io
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from types import SimpleNamespace

import geopandas as gpd
import pandas as pd
import pytest
from shapely.geometry import box

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import _cache

PROXY_VARIABLES = ["HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"]
ERROR_PAGE = b"<html><body>Not Found</body></html>"


# ---------------------------------------------------------------- synthetic files


def gzip_csv(frame: pd.DataFrame) -> bytes:
    return gzip.compress(frame.to_csv(index=False).encode())


def tar_gz(members) -> bytes:
    """A gzip-compressed tar archive of (name, bytes) pairs, or of tarfile.TarInfo objects
    with their bytes (None for entries without content)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, content in members:
            info = name if isinstance(name, tarfile.TarInfo) else tarfile.TarInfo(name)
            if content is None:
                archive.addfile(info)
            else:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
    return buffer.getvalue()


def geoparquet(frame: pd.DataFrame, boxes) -> bytes:
    buffer = io.BytesIO()
    gpd.GeoDataFrame(frame, geometry=[box(*b) for b in boxes], crs="EPSG:4326").to_parquet(buffer)
    return buffer.getvalue()


def zip9_table(prefix: str) -> bytes:
    """A prefix table: two codes of the prefix, with distinct 2010 and 2020 geography."""
    return gzip_csv(
        pd.DataFrame(
            {
                "ZIP9": [prefix + "001-0001", prefix + "002-00ND"],
                "STATE20": ["01", "02"], "COUNTY20": ["001", "002"],
                "TRACT20": ["000100", "000200"], "BLKGRP20": ["1", "2"],
                "STATE10": ["11", "12"], "COUNTY10": ["011", "012"],
                "TRACT10": ["001100", "001200"], "BLKGRP10": ["3", "4"],
            }
        )
    )


def polygon_members(decade, state_codes):
    """The members of a polygon archive: states, ZCTAs and one block-group file per state."""
    members = [
        (f"states_{decade}.parquet", geoparquet(pd.DataFrame({"STATE": ["01"]}), [(0, 0, 1, 1)])),
        (f"zcta_{decade}.parquet", geoparquet(pd.DataFrame({"ZCTA5": ["35004"]}), [(0, 0, 1, 1)])),
    ]
    block_groups = geoparquet(
        pd.DataFrame({"COUNTY": ["001"], "TRACT": ["000100"], "BLKGRP": ["1"]}), [(0, 0, 1, 1)]
    )
    members += [(f"block_group_{code}_{decade}.parquet", block_groups) for code in state_codes]
    return members


STATE_CODES = [f"{n:02d}" for n in range(1, 57) if n not in (3, 7, 14, 43, 52)]


@pytest.fixture(scope="session")
def reference_files():
    """Every file the prefetch asks for, by remote name, in the layouts of the readers."""
    proportions = gzip_csv(
        pd.DataFrame(
            {
                "SUMLEV": ["150", "140", "860"], "STATE": ["01", "01", None],
                "COUNTY": ["001", "001", None], "TRACT": ["000100", "000100", None],
                "BLKGRP": ["1", None, None], "ZCTA5": [None, None, "35004"],
                "WHITE_G": [0.5, 0.4, 0.3], "BLACK_G": [0.2, 0.3, 0.3], "ASIAN_G": [0.1, 0.1, 0.1],
                "AMIND_G": [0.1, 0.1, 0.1], "MULTI_G": [0.05, 0.05, 0.1], "HISPA_G": [0.05, 0.05, 0.1],
            }
        )
    )
    counts = ["TOTAL"] + [
        f"{part}_{race}"
        for part in ("NHISP", "HISPA")
        for race in ("TOTAL", "WHITE", "BLACK", "AMIND", "ASIAN", "NHPI", "OTHER", "MULTI")
    ]
    headcounts = gzip_csv(
        pd.DataFrame(
            {"SUMLEV": ["140"], "STATE": ["01"], "COUNTY": ["001"], "TRACT": ["000100"],
             "BLKGRP": [None], "ZCTA5": [None], **{name: [10] for name in counts}}
        )
    )
    files = {
        "surname_2010_proportion.csv.gz": gzip_csv(
            pd.DataFrame(
                {"SURNAME": ["SMITH", "<DEFAULT>"], "WHITE_S": [0.7, 0.6], "BLACK_S": [0.2, 0.1],
                 "ASIAN_S": [0.05, 0.1], "AMIND_S": [0.01, 0.05], "MULTI_S": [0.02, 0.05],
                 "HISPA_S": [0.02, 0.1]}
            )
        ),
        "forename_gender_proportion_2020.csv.gz": gzip_csv(
            pd.DataFrame({"FORENAME": ["MARY", "JOHN", None], "FEMALE_PCT": [0.99, 0.01, 0.5]})
        ),
        "zip9.tar.gz": tar_gz([(f"ZIP{n:02d}.csv.gz", zip9_table(f"{n:02d}")) for n in range(100)]),
    }
    for decade in (2010, 2020):
        files[f"block_group_data_{decade}.tar.gz"] = tar_gz(polygon_members(decade, STATE_CODES))
    for year in [2000] + list(range(2010, 2022)):
        files[f"bisg_geo_proportion_{year}.csv.gz"] = proportions
    for year in range(2010, 2022):
        files[f"geo_headcounts_{year}.csv.gz"] = headcounts
    for year in (2010, 2020):
        files[f"bisg_geo_proportion_{year}_18plus.csv.gz"] = proportions
        files[f"geo_headcounts_{year}_18plus.csv.gz"] = headcounts
    return files


# ---------------------------------------------------------------- the loopback server


def accepts_gzip(accept_encoding):
    """Whether an Accept-Encoding value allows gzip: named, or "*", with a weight above 0."""
    for item in accept_encoding.split(","):
        coding, *parameters = (part.strip().lower() for part in item.split(";"))
        if coding not in ("gzip", "*"):
            continue
        weight = 1.0
        for parameter in parameters:
            name, _, value = parameter.partition("=")
            if name.strip() == "q":
                weight = float(value)
        if weight > 0:
            return True
    return False


class DataServer:
    """Serves ``files`` (remote name -> bytes) under ``base_url`` + "/v1/". A remote name
    may be given a fault in ``faults``:

    - {"status": 503}: HEAD and GET answer with that status and an error page
    - {"head_status": 405}: only the HEAD does
    - {"get_status": 500}: only the GET does
    - {"no_length": True}: no content-length on either answer
    - {"announce": n}: HEAD announces n bytes; the GET sends the file as it is
    - {"drop_after": n}: the GET announces the whole file, sends n bytes and hangs up
      (with "no_length", a body that simply ends early)
    - {"hang_up": True}: the GET connection is closed without any answer
    - {"encoding": "gzip"}: HEAD and GET label the file with that content encoding; the
      GET sends the file as it is (a ".gz" file is then a valid gzip-encoded body)
    - {"compress": True}: a request whose Accept-Encoding allows gzip is answered with the
      file gzipped and labelled "Content-Encoding: gzip", its length that of the gzipped
      body (with {"announce": n}, HEAD announces n instead)
    """

    def __init__(self):
        self.files = {}
        self.faults = {}
        self.requests = []  # (method, remote name), in the order they came in
        self.prefix = "/mirror/v1/"
        handler = _handler(self)
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self.base_url = "http://127.0.0.1:%d/mirror" % self._server.server_address[1]
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.01}, daemon=True
        )
        self._thread.start()

    def downloads(self):
        """The remote names fetched with GET, in order."""
        return [name for method, name in self.requests if method == "GET"]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)


def _handler(state: DataServer):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _answer(self, method):
            name = self.path[len(state.prefix):] if self.path.startswith(state.prefix) else self.path
            state.requests.append((method, name))
            fault = state.faults.get(name, {})
            body = state.files.get(name)
            status = fault.get("status") or fault.get(method.lower() + "_status")
            if body is None or status:
                self.send_response(status or 404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(ERROR_PAGE)))
                self.end_headers()
                if method == "GET":
                    self.wfile.write(ERROR_PAGE)
                return
            if method == "GET" and fault.get("hang_up"):
                self.close_connection = True
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "encoding" in fault:
                self.send_header("Content-Encoding", fault["encoding"])
            elif fault.get("compress") and accepts_gzip(self.headers.get("Accept-Encoding", "")):
                body = gzip.compress(body, mtime=0)
                self.send_header("Content-Encoding", "gzip")
            if not fault.get("no_length"):
                size = fault["announce"] if method == "HEAD" and "announce" in fault else len(body)
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if method == "GET":
                self.wfile.write(body[: fault.get("drop_after", len(body))])
                self.wfile.flush()

        def do_HEAD(self):
            self._answer("HEAD")

        def do_GET(self):
            self._answer("GET")

    return Handler


@pytest.fixture(autouse=True)
def isolated_cache(tmp_path, monkeypatch):
    """The cache in a fresh folder (not created yet) and the server URL on a closed port."""
    cache_dir = tmp_path / "cache"
    monkeypatch.setattr(_cache.CONFIG, "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(cache_dir))
    monkeypatch.setattr(const, "DI_DATA_BASE_URL", "http://127.0.0.1:9")
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return cache_dir


@pytest.fixture
def data_server(monkeypatch, reference_files):
    server = DataServer()
    server.files.update(reference_files)
    monkeypatch.setattr(const, "DI_DATA_BASE_URL", server.base_url)
    yield server
    server.stop()


@pytest.fixture
def make():
    """The builders of synthetic files, for tests that need files of their own."""
    return SimpleNamespace(
        gzip_csv=gzip_csv, tar_gz=tar_gz, geoparquet=geoparquet, zip9_table=zip9_table,
        polygon_members=polygon_members, state_codes=STATE_CODES,
    )
