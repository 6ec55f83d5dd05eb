"""Failed transfers and hostile or damaged archives never leave anything that a later
request would take for a cached table, and nothing is written outside the extraction
folder."""
import errno
import gzip
import os
import shutil
import tarfile
import tempfile
import threading
import time
import uuid
import zlib
from pathlib import Path

import httpx
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import Cache, GenderEstimation, MinorityEstimation, _cache
from nalvo_vuzozodov.demographic_estimation._race_geography import load_geo_proportion_data
from nalvo_vuzozodov.demographic_estimation._race_surnames import load_surname_data
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import load_geocoding_data

SURNAME = "surname_2010_proportion.csv.gz"


def all_files(folder):
    return sorted(
        os.path.relpath(os.path.join(root, name), folder)
        for root, _dirs, names in os.walk(folder)
        for name in names
    )


@pytest.mark.parametrize("remote", [SURNAME, "zip9.tar.gz"])
@pytest.mark.parametrize(
    "fault, error",
    [
        ({"status": 404}, httpx.HTTPStatusError),  # both answer an error page
        ({"head_status": 405}, httpx.HTTPStatusError),  # HEAD refused, the GET would work
        # HEAD fine (no size to compare), GET answers an error page
        ({"get_status": 500, "no_length": True}, httpx.HTTPStatusError),
        ({"drop_after": 100}, httpx.RemoteProtocolError),  # connection dropped mid-body
        ({"hang_up": True}, httpx.RemoteProtocolError),  # dropped before any answer
        ({"announce": 10**6}, Exception),  # fewer bytes than the size announced
        ({"announce": 10}, Exception),  # more bytes than the size announced
    ],
    ids=["status", "head-status", "get-status", "dropped-body", "hang-up", "short", "long"],
)
def test_failed_transfer_leaves_no_file(data_server, isolated_cache, remote, fault, error):
    data_server.faults[remote] = fault
    member = "ZIP07.csv.gz" if remote.endswith(".tar.gz") else None
    with pytest.raises(error):
        Cache._download_and_cache(remote, str(isolated_cache), member)
    assert all_files(isolated_cache) == [] and os.listdir(isolated_cache) == []

    # The next request is a miss and fetches the table afresh.
    del data_server.faults[remote]
    path = Cache._download_and_cache(remote, str(isolated_cache), member)
    assert data_server.downloads()[-1] == remote
    if member is None:
        with open(path, "rb") as file:
            assert file.read() == data_server.files[remote]


@pytest.mark.parametrize(
    "difference, wording", [(7, "is incomplete"), (-10, "is longer than announced")],
    ids=["short", "long"],
)
def test_size_mismatch_message(data_server, isolated_cache, capsys, difference, wording):
    size = len(data_server.files[SURNAME])
    data_server.faults[SURNAME] = {"announce": size + difference}
    with pytest.raises(Exception) as raised:
        Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert type(raised.value) is Exception
    assert str(raised.value) == (
        f"Download of {SURNAME} {wording}: received {size} of {size + difference} bytes"
    )
    assert capsys.readouterr().out == (
        "Downloading and cacheing file: " + SURNAME + "\nERROR, something went wrong\n"
    )


def two_members(make):
    """A gzip file of two members (each a whole gzip stream), and where the second begins."""
    first = make.gzip_csv(pd.DataFrame({"SURNAME": ["SMITH"], "WHITE_S": [0.7]}))
    second = gzip.compress(b"JONES,0.6\n", mtime=0)
    return first + second, len(first)


def flip_crc(data):
    """The gzip file with the checksum of its last member changed, every byte still there."""
    return data[:-8] + bytes(byte ^ 0xFF for byte in data[-8:-4]) + data[-4:]


@pytest.mark.parametrize(
    "remote, serve, fault, reason",
    [
        (SURNAME, None, {"no_length": True, "drop_after": 100}, "ended before"),
        ("zip9.tar.gz", None, {"no_length": True, "drop_after": 5000}, "ended before"),
        (SURNAME, None, {"no_length": True, "drop_after": 0}, "empty"),
        # Cut inside the second member of a gzip file of two.
        (SURNAME, "two-members", {"no_length": True, "cut_into_second": 10}, "ended before"),
        # Every byte arrives and the size matches; the checksum does not.
        (SURNAME, "flipped-crc", {}, "CRC check failed"),
        (SURNAME, "page", {"no_length": True}, "Not a gzipped file"),
        # Zero bytes after the last member, then bytes that begin no member.
        (SURNAME, "padding-then-junk", {}, "Not a gzipped file"),
    ],
    ids=["cut", "cut-archive", "nothing", "cut-second-member", "bad-checksum", "not-gzip",
         "padding-then-junk"],
)
def test_damaged_gzip_download_is_not_cached(
    data_server, isolated_cache, make, remote, serve, fault, reason
):
    good = data_server.files[remote]
    if serve == "two-members":
        good, second_start = two_members(make)
        data_server.files[remote] = good
        fault = {"no_length": True, "drop_after": second_start + fault["cut_into_second"]}
    elif serve == "flipped-crc":
        data_server.files[remote] = flip_crc(good)
    elif serve == "page":
        data_server.files[remote] = b"<html><body>Moved for maintenance</body></html>"
    elif serve == "padding-then-junk":
        data_server.files[remote] = good + bytes(16) + b"junk"
    data_server.faults[remote] = fault
    member = "ZIP07.csv.gz" if remote.endswith(".tar.gz") else None
    for _request in range(2):
        with pytest.raises(Exception) as raised:
            Cache._download_and_cache(remote, str(isolated_cache), member)
        assert type(raised.value) is Exception
        message = str(raised.value)
        assert message.startswith("Download of " + remote + " is damaged: ") and reason in message
        assert os.listdir(isolated_cache) == []

    # A good transfer later is a miss, downloaded afresh and stored as sent.
    data_server.files[remote] = good
    del data_server.faults[remote]
    path = Cache._download_and_cache(remote, str(isolated_cache), member)
    assert data_server.downloads() == [remote] * 3
    with open(os.path.join(str(isolated_cache), remote), "rb") as file:
        assert file.read() == good
    assert os.path.isfile(path)


@pytest.mark.parametrize(
    "remote, body",
    [
        (SURNAME, "two-members"),
        (SURNAME, gzip.compress(b"", mtime=0)),  # a whole gzip file of nothing
        # Not named as a gzip file: not read, stored as it arrived.
        ("names.bin", b"\x1f\x8b\x08 looks like gzip, cut"),
    ],
    ids=["two-members", "empty-content", "not-named-gzip"],
)
def test_whole_file_without_size_is_cached(data_server, isolated_cache, make, remote, body):
    if body == "two-members":
        body, _second_start = two_members(make)
    data_server.files[remote] = body
    data_server.faults[remote] = {"no_length": True}
    path = Cache._download_and_cache(remote, str(isolated_cache))
    with open(path, "rb") as file:
        assert file.read() == body
    assert os.listdir(isolated_cache) == [remote]
    if remote == SURNAME and body != gzip.compress(b"", mtime=0):
        # Both members are read: the table ends with the second member's row.
        assert pd.read_csv(path)["SURNAME"].tolist() == ["SMITH", "JONES"]


def zero_padded(data):
    """The gzip file with zero bytes after its last member, which gzip passes over."""
    return data + bytes(1000)


def zip9_members(make, padded=None):
    return [
        (name, zero_padded(table) if name == padded else table)
        for name, table in ((f"ZIP{n:02d}.csv.gz", make.zip9_table(f"{n:02d}")) for n in range(100))
    ]


@pytest.mark.parametrize(
    "remote, padded_member, read",
    [
        (SURNAME, None, load_surname_data),
        ("bisg_geo_proportion_2010.csv.gz", None, lambda: load_geo_proportion_data(2010, False)),
        # A ZIP+4 table padded inside a good archive (the download check sees only the
        # archive), and the archive itself padded.
        ("zip9.tar.gz", "ZIP07.csv.gz", lambda: load_geocoding_data("07")),
        ("zip9.tar.gz", None, lambda: load_geocoding_data("07")),
    ],
    ids=["surname", "geo-proportions", "zip9-table", "zip9-archive"],
)
def test_zero_padded_gzip_file_is_read_as_gzip_reads_it(
    data_server, isolated_cache, tmp_path, monkeypatch, make, remote, padded_member, read
):
    if remote == "zip9.tar.gz":
        data_server.files[remote] = make.tar_gz(zip9_members(make))
    expected = read()
    assert len(expected) > 0

    # The padded file passes the download check, is cached as sent, and is read to the
    # same table as the file without the padding, at the first and at a later request.
    if padded_member:
        members = zip9_members(make, padded=padded_member)
        data_server.files[remote] = make.tar_gz(members)
    else:
        data_server.files[remote] = zero_padded(data_server.files[remote])
    padded_cache = tmp_path / "padded-cache"
    monkeypatch.setattr(_cache.CONFIG, "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(padded_cache))
    for _request in range(2):
        pd.testing.assert_frame_equal(read(), expected)
    assert data_server.downloads() == [remote, remote]
    assert (padded_cache / remote).read_bytes() == data_server.files[remote]
    if padded_member:
        assert (padded_cache / "zip9" / padded_member).read_bytes() == dict(members)[padded_member]


def zlib_tail(data):
    """The gzip file followed by a zlib stream (no gzip member) of its own rows once more."""
    _names, rows = gzip.decompress(data).split(b"\n", 1)
    return data + zlib.compress(rows)


def crc_reason(data):
    """gzip's reason for the file that ``flip_crc`` made of ``data``."""
    crc = zlib.crc32(gzip.decompress(data))
    return "CRC check failed " + hex(crc ^ 0xFFFFFFFF) + " != " + hex(crc)


CUT_SHORT = "Compressed file ended before the end-of-stream marker was reached"


@pytest.mark.parametrize(
    "cached, remote, read",
    [
        (SURNAME, SURNAME, load_surname_data),
        ("bisg_geo_proportion_2010.csv.gz", "bisg_geo_proportion_2010.csv.gz",
         lambda: load_geo_proportion_data(2010, False)),
        (os.path.join("zip9", "ZIP07.csv.gz"), "zip9.tar.gz", lambda: load_geocoding_data("07")),
    ],
    ids=["surname", "geo-proportions", "zip9-table"],
)
@pytest.mark.parametrize(
    "damage, reason",
    [
        # Rows in a zlib stream after the last member: not read as more of the table.
        (zlib_tail, lambda data: "Not a gzipped file (b'x\\x9c')"),
        (lambda data: data[: len(data) // 2], lambda data: CUT_SHORT),
        (lambda data: data[:-3], lambda data: CUT_SHORT),  # inside the trailer, every row there
        (lambda data: zero_padded(data) + b"junk", lambda data: "Not a gzipped file (b'ju')"),
        (flip_crc, crc_reason),
        (lambda data: b"", lambda data: "the file is empty"),
    ],
    ids=["zlib-tail", "cut", "cut-trailer", "padding-then-junk", "bad-checksum", "empty"],
)
def test_damaged_cached_table_fails_to_read(
    data_server, isolated_cache, cached, remote, read, damage, reason
):
    # A table damaged in the cache after its download (or in a cache filled elsewhere):
    # the readers refuse it as the download check refuses such a file, with gzip's reason,
    # and name it; it stays as it is until it is removed.
    good = read()
    path = os.path.join(str(isolated_cache), cached)
    with open(path, "rb") as file:
        table = file.read()
    damaged = damage(table)
    with open(path, "wb") as file:
        file.write(damaged)
    files = all_files(isolated_cache)
    with pytest.raises(OSError) as raised:
        read()
    assert type(raised.value) is OSError
    assert str(raised.value) == (
        "Cached table " + path + " is damaged: " + reason(table) + ". "
        "Removing the file makes the next call download it again."
    )
    with open(path, "rb") as file:
        assert file.read() == damaged
    assert all_files(isolated_cache) == files and data_server.downloads() == [remote]
    with pytest.raises(Exception) as refused:
        _cache._check_gzip_file(path, cached)
    assert str(refused.value) == "Download of " + cached + " is damaged: " + reason(table)

    # As the message says, removing the file makes the next call download it again.
    os.remove(path)
    pd.testing.assert_frame_equal(read(), good)
    assert data_server.downloads() == [remote, remote]


def archive_with(data_server, make, members, name="zip9.tar.gz"):
    data_server.files[name] = make.tar_gz(members)


@pytest.mark.parametrize("unsafe", ["/abs.csv.gz", "../up.csv.gz", "sub/../x.csv.gz", "a..b.csv"])
def test_unsafe_member_name(data_server, isolated_cache, make, unsafe):
    first, second, last = (make.zip9_table(p) for p in ("00", "01", "02"))
    archive_with(
        data_server, make,
        [("ZIP00.csv.gz", first), ("ZIP01.csv.gz", second), (unsafe, b"x"), ("ZIP02.csv.gz", last)],
    )
    # Every member is checked before any is unpacked: none is there, neither before the
    # unsafe one nor after it, so a member before it is not served by the next request
    # either; the archive stays, and no folder is left.
    for wanted in ("ZIP02.csv.gz", "ZIP01.csv.gz"):
        with pytest.raises(ValueError) as raised:
            Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), wanted)
        assert str(raised.value) == "Archive contains an unsafe pathname: " + unsafe
        assert os.listdir(isolated_cache) == ["zip9.tar.gz"]
    assert not os.path.exists(isolated_cache.parent / "up.csv.gz")
    assert data_server.downloads() == ["zip9.tar.gz", "zip9.tar.gz"]


def link(name, kind, target=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    return info


@pytest.mark.parametrize(
    "member",
    [
        link("evil", tarfile.SYMTYPE, "{outside}"),  # a folder link out of the cache
        link("evil", tarfile.SYMTYPE, "ZIP00.csv.gz"),  # even one that stays inside
        link("evil", tarfile.LNKTYPE, "ZIP00.csv.gz"),  # a hard link
        link("evil", tarfile.FIFOTYPE),
        link("evil", tarfile.CHRTYPE),
    ],
    ids=["symlink-out", "symlink-in", "hardlink", "fifo", "device"],
)
def test_links_and_special_members_refused(data_server, isolated_cache, tmp_path, make, member):
    outside = tmp_path / "outside"
    outside.mkdir()
    member.linkname = member.linkname.format(outside=outside)
    archive_with(
        data_server, make,
        [("ZIP00.csv.gz", make.zip9_table("00")), (member, None), ("evil/ZIP01.csv.gz", b"owned")],
    )
    # Refused on the first request and on the second: the good member before it is never
    # unpacked, so it is never served.
    for _request in range(2):
        with pytest.raises(ValueError) as raised:
            Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP00.csv.gz")
        assert str(raised.value) == (
            "Archive contains a member that is not a regular file or folder: evil"
        )
        assert os.listdir(isolated_cache) == ["zip9.tar.gz"]
    assert os.listdir(outside) == []
    assert data_server.downloads() == ["zip9.tar.gz", "zip9.tar.gz"]


def test_refused_archive_over_an_unpacked_one(data_server, isolated_cache, make):
    cache, folder = str(isolated_cache), isolated_cache / "zip9"
    old, new = make.zip9_table("00"), make.zip9_table("50")
    archive_with(data_server, make, [("ZIP00.csv.gz", old), ("ZIP01.csv.gz", old)])
    Cache._download_and_cache("zip9.tar.gz", cache, "ZIP01.csv.gz")
    os.remove(folder / "ZIP01.csv.gz")
    (folder / "notes.txt").write_bytes(b"mine")

    # Newer copies in a refused archive: the folder is left exactly as it was.
    evil = link("evil", tarfile.SYMTYPE, "ZIP00.csv.gz")
    archive_with(data_server, make, [("ZIP00.csv.gz", new), ("ZIP01.csv.gz", new), (evil, None)])
    with pytest.raises(ValueError):
        Cache._download_and_cache("zip9.tar.gz", cache, "ZIP01.csv.gz")
    assert (folder / "ZIP00.csv.gz").read_bytes() == old
    assert all_files(isolated_cache) == sorted(
        [os.path.join("zip9", "ZIP00.csv.gz"), os.path.join("zip9", "notes.txt"), "zip9.tar.gz"]
    )

    # A good archive later is unpacked over the folder: its members overwrite those
    # there, anything else stays, and no unpacking folder is left beside it or inside.
    archive_with(data_server, make, [("ZIP00.csv.gz", new), ("ZIP01.csv.gz", new)])
    path = Cache._download_and_cache("zip9.tar.gz", cache, "ZIP01.csv.gz")
    assert path == os.path.join(cache, "zip9", "ZIP01.csv.gz")
    assert (folder / "ZIP00.csv.gz").read_bytes() == (folder / "ZIP01.csv.gz").read_bytes() == new
    assert (folder / "notes.txt").read_bytes() == b"mine"
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]
    assert sorted(os.listdir(folder)) == ["ZIP00.csv.gz", "ZIP01.csv.gz", "notes.txt"]


def flip_middle(data):
    middle = len(data) // 2
    return data[:middle] + bytes(byte ^ 0xFF for byte in data[middle:middle + 8]) + data[middle + 8:]


@pytest.mark.parametrize(
    "damage",
    [lambda data: data[: len(data) // 2], lambda data: data[:-4], flip_middle],
    ids=["truncated", "no-gzip-trailer", "flipped-bytes"],
)
def test_damaged_archive_leaves_no_member(data_server, isolated_cache, tmp_path, damage):
    # The transfer is complete; the archive itself is damaged. The download fails before
    # the archive takes its name, so neither it nor any member is there, neither one
    # before the damage nor one after it.
    good = data_server.files["zip9.tar.gz"]
    data_server.files["zip9.tar.gz"] = damage(good)
    for wanted in ("ZIP00.csv.gz", "ZIP99.csv.gz"):
        with pytest.raises(Exception) as raised:
            Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), wanted)
        assert str(raised.value).startswith("Download of zip9.tar.gz is damaged: ")
        assert os.listdir(isolated_cache) == []

    # A damaged archive already in a cache folder (filled elsewhere, say) is not unpacked
    # either: the reader's error passes out, no member is there, the archive stays.
    archive, folder = tmp_path / "zip9.tar.gz", tmp_path / "zip9"
    archive.write_bytes(damage(good))
    with pytest.raises((EOFError, tarfile.ReadError, gzip.BadGzipFile, zlib.error)):
        Cache._decompress_tar_gz(str(archive), str(folder))
    assert os.path.isfile(archive) and not os.path.lexists(folder)
    assert [name for name in os.listdir(tmp_path) if name.startswith(".zip9.")] == []

    data_server.files["zip9.tar.gz"] = good
    Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP00.csv.gz")
    assert len(os.listdir(isolated_cache / "zip9")) == 100
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]


def test_failure_while_unpacking_leaves_no_member(data_server, isolated_cache, monkeypatch):
    # The disk fills up at the fourth member: the three unpacked before it are gone too.
    real_extract = tarfile.TarFile.extract
    unpacked = []

    def extract(self, member, path="", **options):
        if len(unpacked) == 3:
            raise OSError(errno.ENOSPC, "No space left on device")
        unpacked.append((member.name, path))
        return real_extract(self, member, path, **options)

    monkeypatch.setattr(tarfile.TarFile, "extract", extract)
    with pytest.raises(OSError) as raised:
        Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP00.csv.gz")
    assert raised.value.errno == errno.ENOSPC
    assert [name for name, _path in unpacked] == ["ZIP00.csv.gz", "ZIP01.csv.gz", "ZIP02.csv.gz"]
    # They went to one hidden folder beside the extraction folder, which is removed.
    (path,) = {path for _name, path in unpacked}
    assert os.path.dirname(path) == str(isolated_cache)
    assert os.path.basename(path).startswith(".zip9.")
    assert os.listdir(isolated_cache) == ["zip9.tar.gz"]


def linked_cache_folder(isolated_cache, tmp_path, link_at):
    """The extraction folder zip9 in the cache, with a link at ``link_at`` below it to a
    folder outside the cache; returns that folder."""
    outside = tmp_path / "outside"
    outside.mkdir()
    folder = isolated_cache / "zip9"
    (folder / link_at).parent.mkdir(parents=True)
    (folder / "ZIP00.csv.gz").write_bytes(b"old")
    os.symlink(outside, folder / link_at, target_is_directory=True)
    return outside


def folder_member(name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    return info


@pytest.mark.parametrize(
    "link_at, member, unsafe",
    [
        ("sub", ("sub/ZIP00.csv.gz", b"new"), "sub/ZIP00.csv.gz"),
        ("a/b", ("a/b/c/ZIP00.csv.gz", b"new"), "a/b/c/ZIP00.csv.gz"),
        # A folder of the archive that holds nothing would be made through the link.
        ("sub", (folder_member("sub/deeper"), None), "sub/deeper"),
    ],
    ids=["linked-folder", "linked-deeper-folder", "folder-through-link"],
)
def test_link_in_the_cache_folder_is_not_followed(
    data_server, isolated_cache, tmp_path, make, link_at, member, unsafe
):
    outside = linked_cache_folder(isolated_cache, tmp_path, link_at)
    # The member beside it does not move either: every place is checked before any move.
    archive_with(data_server, make, [member, ("ZIP00.csv.gz", b"new")])
    for _request in range(2):
        with pytest.raises(ValueError) as raised:
            Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), unsafe)
        assert str(raised.value) == "Archive contains an unsafe pathname: " + unsafe
        assert os.listdir(outside) == []
        assert (isolated_cache / "zip9" / "ZIP00.csv.gz").read_bytes() == b"old"
        assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]


@pytest.mark.parametrize("linked", ["member", "extraction-folder"])
def test_links_that_are_replaced_or_kept(data_server, isolated_cache, tmp_path, make, linked):
    # A link in a file's own place is replaced by the file and the file it pointed to is
    # left alone; an extraction folder that is itself a link (the user's own) is used.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "ZIP00.csv.gz").write_bytes(b"keep")
    folder = isolated_cache / "zip9"
    if linked == "member":
        folder.mkdir(parents=True)
        os.symlink(elsewhere / "ZIP00.csv.gz", folder / "ZIP00.csv.gz")
    else:
        isolated_cache.mkdir()
        os.symlink(elsewhere, folder, target_is_directory=True)
    archive_with(data_server, make, [("ZIP00.csv.gz", b"new"), ("ZIP01.csv.gz", b"new")])
    Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP01.csv.gz")
    assert (folder / "ZIP00.csv.gz").read_bytes() == (folder / "ZIP01.csv.gz").read_bytes() == b"new"
    if linked == "member":
        assert not os.path.islink(folder / "ZIP00.csv.gz")
        assert os.listdir(elsewhere) == ["ZIP00.csv.gz"]
        assert (elsewhere / "ZIP00.csv.gz").read_bytes() == b"keep"
    else:
        assert os.path.islink(folder)
        assert sorted(os.listdir(elsewhere)) == ["ZIP00.csv.gz", "ZIP01.csv.gz"]


@pytest.fixture(params=["other-file-system", "same-file-system"])
def linked_extraction_folder(request, isolated_cache, tmp_path):
    """The extraction folder zip9 in the cache as a link to an empty folder elsewhere, on
    another file system than the cache (a folder in the memory file system /dev/shm; the
    case is skipped where there is none) or on the same one; returns that folder."""
    if request.param == "same-file-system":
        target = tmp_path / "elsewhere"
        target.mkdir()
    else:
        base = "/dev/shm"
        if not (os.path.isdir(base) and os.access(base, os.W_OK | os.X_OK)):
            pytest.skip("no folder on another file system: " + base + " is not writable")
        if os.stat(base).st_dev == os.stat(tmp_path).st_dev:
            pytest.skip("no folder on another file system: " + base + " is on that of the tests")
        target = Path(tempfile.mkdtemp(prefix="nalvo-cache-test-", dir=base))
        request.addfinalizer(lambda: shutil.rmtree(target, ignore_errors=True))
    other_device = os.stat(target).st_dev != os.stat(tmp_path).st_dev
    assert other_device == (request.param == "other-file-system")
    isolated_cache.mkdir()
    os.symlink(target, isolated_cache / "zip9", target_is_directory=True)
    return target


def test_extraction_folder_linked_elsewhere(data_server, isolated_cache, linked_extraction_folder):
    # The members are unpacked on the linked folder's file system and moved into it; the
    # link stays, and every member is a hit from then on.
    target, cache = linked_extraction_folder, str(isolated_cache)
    path = Cache._download_and_cache("zip9.tar.gz", cache, "ZIP07.csv.gz")
    assert path == os.path.join(cache, "zip9", "ZIP07.csv.gz")
    assert os.path.islink(isolated_cache / "zip9")
    assert sorted(os.listdir(target)) == [f"ZIP{n:02d}.csv.gz" for n in range(100)]
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]
    assert load_geocoding_data("07")["ZIP9"].tolist() == ["07001-0001", "07002-00ND"]
    for wanted in ("ZIP07.csv.gz", "ZIP94.csv.gz"):
        path = Cache._download_and_cache("zip9.tar.gz", cache, wanted)
        assert path == os.path.join(cache, "zip9", wanted)
    assert data_server.downloads() == ["zip9.tar.gz"]

    # A member gone missing brings the archive down again, unpacked into the folder
    # over the members there.
    os.remove(target / "ZIP07.csv.gz")
    Cache._download_and_cache("zip9.tar.gz", cache, "ZIP07.csv.gz")
    assert data_server.downloads() == ["zip9.tar.gz", "zip9.tar.gz"]
    assert sorted(os.listdir(target)) == [f"ZIP{n:02d}.csv.gz" for n in range(100)]
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]


def test_link_below_a_linked_extraction_folder_is_not_followed(
    data_server, isolated_cache, tmp_path, make, linked_extraction_folder
):
    # A link in the linked folder on the way to a member is refused as before, and
    # nothing moves, neither through it nor beside it.
    target = linked_extraction_folder
    outside = tmp_path / "outside"
    outside.mkdir()
    (target / "ZIP00.csv.gz").write_bytes(b"old")
    os.symlink(outside, target / "sub", target_is_directory=True)
    archive_with(data_server, make, [("sub/ZIP00.csv.gz", b"new"), ("ZIP00.csv.gz", b"new")])
    with pytest.raises(ValueError) as raised:
        Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "sub/ZIP00.csv.gz")
    assert str(raised.value) == "Archive contains an unsafe pathname: sub/ZIP00.csv.gz"
    assert os.listdir(outside) == []
    assert (target / "ZIP00.csv.gz").read_bytes() == b"old"
    assert sorted(os.listdir(target)) == ["ZIP00.csv.gz", "sub"]
    assert sorted(os.listdir(isolated_cache)) == ["zip9", "zip9.tar.gz"]


@pytest.mark.parametrize("in_the_way", ["folder", "file"])
def test_entry_of_another_kind_in_the_way(tmp_path, make, in_the_way):
    # A folder where the archive has a file, or a file where it has a folder: the error
    # comes before anything moves, so the member in place keeps its old copy.
    archive = tmp_path / "zip9.tar.gz"
    archive.write_bytes(make.tar_gz([("ZIP00.csv.gz", b"new"), ("sub/ZIP01.csv.gz", b"new")]))
    folder = tmp_path / "zip9"
    folder.mkdir()
    (folder / "ZIP00.csv.gz").write_bytes(b"old")
    if in_the_way == "folder":
        (folder / "sub" / "ZIP01.csv.gz").mkdir(parents=True)
    else:
        (folder / "sub").write_bytes(b"a file")
    error = IsADirectoryError if in_the_way == "folder" else FileExistsError
    with pytest.raises(error):
        Cache._decompress_tar_gz(str(archive), str(folder))
    assert (folder / "ZIP00.csv.gz").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["zip9", "zip9.tar.gz"]


def test_concurrent_unpacking_into_one_folder(tmp_path, make):
    # Each call unpacks into a folder of its own; all end with the complete folder.
    members = [(f"ZIP{n:02d}.csv.gz", make.zip9_table(f"{n:02d}")) for n in range(20)]
    members += [("nested/ZIP20.csv.gz", make.zip9_table("20"))]
    archive = tmp_path / "zip9.tar.gz"
    archive.write_bytes(make.tar_gz(members))
    folder = tmp_path / "zip9"
    start = threading.Barrier(6)
    errors = []

    def unpack():
        start.wait()
        try:
            Cache._decompress_tar_gz(str(archive), str(folder))
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=unpack) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert errors == []
    assert sorted(os.listdir(tmp_path)) == ["zip9", "zip9.tar.gz"]
    assert all_files(folder) == sorted(name for name, _content in members)
    for name, content in members:
        assert (folder / name).read_bytes() == content


def test_folders_in_archives_are_kept(data_server, isolated_cache, make):
    folder = tarfile.TarInfo("nested")
    folder.type = tarfile.DIRTYPE
    archive_with(data_server, make, [(folder, None), ("nested/ZIP00.csv.gz", make.zip9_table("00"))])
    path = Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "nested/ZIP00.csv.gz")
    assert path == os.path.join(str(isolated_cache), "zip9", "nested", "ZIP00.csv.gz")
    assert os.path.isfile(path)


def leftover(folder, name, suffix, age, age_inside=None):
    """A temporary file (suffix ".part") or folder (".unpack", holding a folder with a
    half-written member) of ``name`` in ``folder``, as a killed download or unpacking
    leaves it, untouched for ``age`` seconds (the member in it for ``age_inside``)."""
    path = folder / ("." + name + "." + uuid.uuid4().hex + suffix)
    if suffix == ".part":
        path.write_bytes(b"the first half of a download")
    else:
        (path / "nested").mkdir(parents=True)
        (path / "nested" / "ZIP00.csv.gz").write_bytes(b"half a member")
    now = time.time()
    for root, folder_names, file_names in os.walk(path, topdown=False):
        for entry in file_names:
            seconds = age if age_inside is None else age_inside
            os.utime(os.path.join(root, entry), (now - seconds, now - seconds))
        os.utime(root, (now - age, now - age))
    if suffix == ".part":
        os.utime(path, (now - age, now - age))
    return path


HOUR = _cache.LEFTOVER_AGE


@pytest.mark.parametrize(
    "remote, suffix, name, place, age, age_inside, removed",
    [
        (SURNAME, ".part", SURNAME, "cache", 2 * HOUR, None, True),
        (SURNAME, ".part", SURNAME, "cache", 0, None, False),
        (SURNAME, ".part", SURNAME, "cache", HOUR - 60, None, False),
        (SURNAME, ".part", "forename_gender_proportion_2020.csv.gz", "cache", 2 * HOUR, None, False),
        # The folder of the archive's name holds the same name's download leftovers only.
        (SURNAME, ".unpack", "surname_2010_proportion", "cache", 2 * HOUR, None, False),
        ("zip9.tar.gz", ".part", "zip9.tar.gz", "cache", 2 * HOUR, None, True),
        ("zip9.tar.gz", ".unpack", "zip9", "cache", 2 * HOUR, None, True),
        ("zip9.tar.gz", ".unpack", "zip9", "extraction-folder", 2 * HOUR, None, True),
        ("zip9.tar.gz", ".unpack", "zip9", "cache", 0, None, False),
        # An old folder whose member is still being written.
        ("zip9.tar.gz", ".unpack", "zip9", "cache", 2 * HOUR, 0, False),
        ("zip9.tar.gz", ".unpack", "block_group_data_2010", "cache", 2 * HOUR, None, False),
        # Another folder's, whose name begins with this one's and a dot.
        ("zip9.tar.gz", ".unpack", "zip9.2", "cache", 2 * HOUR, None, False),
    ],
    ids=["old-part", "fresh-part", "part-not-old-enough", "part-of-another-file",
         "unpack-of-a-plain-file", "old-archive-part", "old-unpack", "old-unpack-in-the-folder",
         "fresh-unpack", "unpack-written-inside", "unpack-of-another-archive",
         "unpack-of-a-longer-name"],
)
def test_leftovers_of_killed_requests(
    data_server, isolated_cache, remote, suffix, name, place, age, age_inside, removed
):
    # The next download of a file removes what killed downloads and unpackings of its
    # name left and nothing can be writing any more; the fresh ones may be another
    # process's live work and stay, and so does whatever belongs to another name.
    folder = isolated_cache / "zip9" if place == "extraction-folder" else isolated_cache
    folder.mkdir(parents=True)
    path = leftover(folder, name, suffix, age, age_inside)
    member = "ZIP07.csv.gz" if remote.endswith(".tar.gz") else None
    wanted = Cache._download_and_cache(remote, str(isolated_cache), member)
    assert os.path.isfile(wanted) and data_server.downloads() == [remote]
    assert os.path.lexists(path) == (not removed)
    if removed:
        # Only that one went: the cache holds the file (and the archive's members).
        assert len(os.listdir(isolated_cache)) == (2 if member else 1)
        if member:
            assert len(os.listdir(isolated_cache / "zip9")) == 100


@pytest.mark.parametrize(
    "cached, estimate",
    [
        ("forename_gender_proportion_2020.csv.gz",
         lambda: GenderEstimation(pd.DataFrame({"id": [1], "name": ["ANA"]}), "id", "name")),
        ("geo_headcounts_2020.csv.gz",
         lambda: MinorityEstimation(pd.DataFrame({"id": [1], "zip": ["07001-0001"]}), "id", "zip",
                                    census_year=2020)),
    ],
    ids=["forename", "headcounts"],
)
@pytest.mark.parametrize(
    "damage, reason",
    [(zlib_tail, "Not a gzipped file (b'x\\x9c')"),
     (lambda data: data[: len(data) // 2], CUT_SHORT)],
    ids=["zlib-tail", "cut"],
)
def test_damaged_name_and_headcount_tables_are_named(
    data_server, isolated_cache, cached, estimate, damage, reason
):
    # A damaged table in the cache before the first call (a cache filled elsewhere).
    path = os.path.join(str(isolated_cache), cached)
    os.makedirs(isolated_cache, exist_ok=True)
    with open(path, "wb") as file:
        file.write(damage(data_server.files[cached]))
    with pytest.raises(OSError) as raised:
        estimate().estimate()
    assert str(raised.value) == (
        "Cached table " + path + " is damaged: " + reason + ". "
        "Removing the file makes the next call download it again."
    )
    os.remove(path)
    estimate().estimate()
    assert cached in data_server.downloads()
