"""Failed transfers and hostile or damaged archives never leave anything that a later
request would take for a cached table, and nothing is written outside the extraction
folder."""
import errno
import gzip
import os
import tarfile
import threading
import zlib

import httpx
import pytest

from nalvo_vuzozodov.demographic_estimation import Cache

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
def test_damaged_archive_leaves_no_member(data_server, isolated_cache, damage):
    # The transfer is complete; the archive itself is damaged. The reader's error passes
    # out and no member is there, neither one before the damage nor one after it.
    good = data_server.files["zip9.tar.gz"]
    data_server.files["zip9.tar.gz"] = damage(good)
    for wanted in ("ZIP00.csv.gz", "ZIP99.csv.gz"):
        with pytest.raises((EOFError, tarfile.ReadError, gzip.BadGzipFile, zlib.error)):
            Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), wanted)
        assert os.listdir(isolated_cache) == ["zip9.tar.gz"]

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
