import gzip
import os
import shutil

import httpx
import pandas as pd
import pytest

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import Cache, _cache

SURNAME = "surname_2010_proportion.csv.gz"


class RecordingBar:
    """Stands in for the progress bar and keeps what it was told."""

    made = []

    def __init__(self, **options):
        self.options = options
        self.updates = []
        self.n = 0
        self.closed = 0
        RecordingBar.made.append(self)

    def update(self, count):
        self.updates.append(count)
        self.n += count

    def close(self):
        self.closed += 1


@pytest.fixture
def bars(monkeypatch):
    RecordingBar.made = []
    monkeypatch.setattr(_cache, "tqdm", RecordingBar)
    return RecordingBar.made


def free_space(monkeypatch, free):
    real = shutil.disk_usage

    def disk_usage(path):
        total, used, _free = real(path)
        return total, used, free

    monkeypatch.setattr(shutil, "disk_usage", disk_usage)


def test_download_then_cache_hit(data_server, isolated_cache, capsys, bars, monkeypatch):
    path = Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert path == os.path.join(str(isolated_cache), SURNAME)
    with open(path, "rb") as file:
        assert file.read() == data_server.files[SURNAME]
    # The size is asked for first, then the file; the cache folder is created on the way.
    assert data_server.requests == [("HEAD", SURNAME), ("GET", SURNAME)]
    assert capsys.readouterr().out == "Downloading and cacheing file: " + SURNAME + "\n"
    size = len(data_server.files[SURNAME])
    (bar,) = bars
    assert bar.options == {"total": size, "unit": "iB", "unit_scale": True}
    assert sum(bar.updates) == size and max(bar.updates) <= 1024 and bar.closed >= 1
    assert os.listdir(isolated_cache) == [SURNAME]

    # A hit asks nothing of the server and prints nothing, whatever the data version now is.
    monkeypatch.setattr(const, "DI_DATA_VERSION", "v2")
    assert Cache._download_and_cache(SURNAME, str(isolated_cache)) == path
    assert len(data_server.requests) == 2 and capsys.readouterr().out == "" and len(bars) == 1


def test_url_is_read_at_every_request(data_server, isolated_cache, monkeypatch):
    # Base URL and version are read when the request is made: base, "/", version, "/", name.
    monkeypatch.setattr(const, "DI_DATA_VERSION", "v2")
    with pytest.raises(httpx.HTTPStatusError):
        Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert data_server.requests == [("HEAD", "/mirror/v2/" + SURNAME)]
    monkeypatch.setattr(const, "DI_DATA_VERSION", "v1")
    Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert data_server.requests[-1] == ("GET", SURNAME)


def test_progress_bar_is_drawn(data_server, isolated_cache, capfd):
    Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert "iB" in capfd.readouterr().err


def test_no_content_length(data_server, isolated_cache, capsys, bars, monkeypatch):
    # No size: the space check passes whatever the free space and no size is compared.
    data_server.faults[SURNAME] = {"no_length": True}
    free_space(monkeypatch, 0)
    path = Cache._download_and_cache(SURNAME, str(isolated_cache))
    with open(path, "rb") as file:
        assert file.read() == data_server.files[SURNAME]
    assert bars[0].options["total"] == 0
    assert capsys.readouterr().out == "Downloading and cacheing file: " + SURNAME + "\n"


@pytest.mark.parametrize("spare", [0, -1])
def test_disk_space_check(data_server, isolated_cache, capsys, bars, monkeypatch, spare):
    size = len(data_server.files[SURNAME])
    free_space(monkeypatch, size + spare)
    if spare == 0:
        Cache._download_and_cache(SURNAME, str(isolated_cache))
        assert os.listdir(isolated_cache) == [SURNAME]
        return
    with pytest.raises(Exception) as raised:
        Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert type(raised.value) is Exception
    assert str(raised.value) == "Not enough disk space to download " + SURNAME
    # Raised before the bar, the printed line, the GET and the file: only the folder exists.
    assert bars == [] and capsys.readouterr().out == ""
    assert data_server.requests == [("HEAD", SURNAME)]
    assert os.listdir(isolated_cache) == []


def test_check_disk_space(tmp_path):
    assert Cache._check_disk_space(str(tmp_path), 0) is True
    assert Cache._check_disk_space(str(tmp_path), shutil.disk_usage(tmp_path).total + 1) is False


def test_content_encoding_is_not_undone(data_server, isolated_cache, capsys, bars):
    # A server that labels the gzip file "Content-Encoding: gzip": the file is stored as
    # sent, not as the plain text an HTTP client would decode it to.
    forename = "forename_gender_proportion_2020.csv.gz"
    served = data_server.files[forename]
    data_server.faults[forename] = {"encoding": "gzip"}
    path = Cache._forename_data_path()
    assert path == os.path.join(str(isolated_cache), forename)
    with open(path, "rb") as file:
        assert file.read() == served
    with gzip.open(path, "rb") as file:
        assert file.read() == gzip.decompress(served)
    assert pd.read_csv(path)["FORENAME"].tolist()[:2] == ["MARY", "JOHN"]
    # The count is of the bytes sent, which the announced size counts.
    assert bars[0].n == len(served)
    assert capsys.readouterr().out == "Downloading and cacheing file: " + forename + "\n"
    assert os.listdir(isolated_cache) == [forename]
    assert Cache._forename_data_path() == path and data_server.downloads() == [forename]
    # The label is really sent: a decoding client gets the plain table instead.
    url = data_server.base_url + "/v1/" + forename
    assert httpx.get(url).content == gzip.decompress(served) != served


@pytest.mark.parametrize(
    "remote, fault, stored_size_announced",
    [
        (SURNAME, {"compress": True}, False),
        (SURNAME, {"compress": True}, True),
        ("zip9.tar.gz", {"compress": True}, False),
        ("names.bin", {"compress": True}, True),
        # Labels the stored gzip file as gzip-encoded whatever the request allows.
        (SURNAME, {"encoding": "gzip"}, False),
    ],
    ids=["compressing", "compressing-head-stored-size", "compressing-archive",
         "compressing-plain-file", "always-labelling"],
)
def test_file_is_asked_for_as_stored(
    data_server, isolated_cache, bars, remote, fault, stored_size_announced
):
    # A server that compresses on request, whatever size its HEAD announces, and one that
    # labels every ".gz" file as gzip-encoded: the cache gets the server's file byte for byte.
    data_server.files["names.bin"] = b"plain bytes, no gzip"
    served = data_server.files[remote]
    data_server.faults[remote] = dict(fault)
    if stored_size_announced:
        data_server.faults[remote]["announce"] = len(served)
    member = "ZIP07.csv.gz" if remote.endswith(".tar.gz") else None
    path = Cache._download_and_cache(remote, str(isolated_cache), member)
    with open(os.path.join(str(isolated_cache), remote), "rb") as file:
        assert file.read() == served
    assert bars[0].n == len(served) and data_server.downloads() == [remote]
    if member is None:
        assert path == os.path.join(str(isolated_cache), remote)
    else:
        assert os.path.isfile(path) and len(os.listdir(isolated_cache / "zip9")) == 100
    # The server really encodes: a client that accepts gzip gets other bytes than the file.
    url = data_server.base_url + "/v1/" + remote
    with httpx.stream("GET", url, headers={"Accept-Encoding": "gzip"}) as response:
        assert response.headers["content-encoding"] == "gzip"
        sent = b"".join(response.iter_raw())
    assert (sent != served) == ("compress" in fault)


def test_archive_members(data_server, isolated_cache, capsys):
    cache = str(isolated_cache)
    path = Cache._download_and_cache("zip9.tar.gz", cache, "ZIP07.csv.gz")
    assert path == os.path.join(cache, "zip9", "ZIP07.csv.gz")
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]
    assert len(os.listdir(isolated_cache / "zip9")) == 100
    with gzip.open(path, "rb") as file:
        assert file.read().decode().splitlines()[1].startswith("07001-0001,")
    # Another member of the same archive is a hit.
    assert Cache._download_and_cache("zip9.tar.gz", cache, "ZIP94.csv.gz").endswith("ZIP94.csv.gz")
    assert data_server.downloads() == ["zip9.tar.gz"]

    # A deleted member brings the whole archive down again, and every member back.
    os.remove(path)
    os.remove(isolated_cache / "zip9" / "ZIP08.csv.gz")
    assert Cache._download_and_cache("zip9.tar.gz", cache, "ZIP07.csv.gz") == path
    assert data_server.downloads() == ["zip9.tar.gz", "zip9.tar.gz"]
    assert len(os.listdir(isolated_cache / "zip9")) == 100
    # No folder of the unpacking is left beside the extraction folder or in it.
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]
    # No file name at all, or an empty one: the archive itself is what is wanted.
    for file_name in (None, ""):
        assert Cache._download_and_cache("zip9.tar.gz", cache, file_name) == cache + os.sep + "zip9.tar.gz"
    assert data_server.downloads() == ["zip9.tar.gz", "zip9.tar.gz"]


@pytest.mark.parametrize(
    "remote, file_name, wanted",
    [
        ("zip9.tar.gz", "ZIP555.csv.gz", ("zip9", "ZIP555.csv.gz")),
        # Not an archive: downloaded, not unpacked, and the member cannot be there.
        (SURNAME, "x.csv", ("surname_2010_proportion", "x.csv")),
        # A single "." keeps what stands before it as the folder's name.
        ("names.bin", "x.csv", ("names", "x.csv")),
    ],
)
def test_missing_member(data_server, isolated_cache, remote, file_name, wanted):
    data_server.files["names.bin"] = b"plain bytes"
    cache = str(isolated_cache)
    with pytest.raises(Exception) as raised:
        Cache._download_and_cache(remote, cache, file_name)
    wanted_path = os.path.join(cache, *wanted)
    assert type(raised.value) is Exception
    assert str(raised.value) == "File " + wanted_path + " does not exist in the decompressed data"
    # What was downloaded and unpacked stays.
    assert os.path.exists(os.path.join(cache, remote))
    assert os.path.isdir(os.path.join(cache, "zip9")) == (remote == "zip9.tar.gz")


def test_decompress_gz(tmp_path):
    source = tmp_path / "surname_2010_proportion.csv.gz"
    source.write_bytes(gzip.compress(b"SURNAME\nSMITH\n"))
    Cache._decompress_gz(str(source), str(tmp_path / "out" / "deeper"))
    assert (tmp_path / "out" / "deeper" / "surname_2010_proportion.csv").read_bytes() == b"SURNAME\nSMITH\n"
