"""Failed transfers and hostile archives never leave anything that a later request would
take for a cached table, and nothing is written outside the extraction folder."""
import os
import tarfile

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
    ],
    ids=["status", "head-status", "get-status", "dropped-body", "hang-up", "short"],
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


def test_short_transfer_message(data_server, isolated_cache, capsys):
    size = len(data_server.files[SURNAME])
    data_server.faults[SURNAME] = {"announce": size + 7}
    with pytest.raises(Exception) as raised:
        Cache._download_and_cache(SURNAME, str(isolated_cache))
    assert type(raised.value) is Exception
    assert str(raised.value) == (
        f"Download of {SURNAME} is incomplete: received {size} of {size + 7} bytes"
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
    with pytest.raises(ValueError) as raised:
        Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP02.csv.gz")
    assert str(raised.value) == "Archive contains an unsafe pathname: " + unsafe
    # Members before it are extracted, none after it; the archive stays.
    assert all_files(isolated_cache) == sorted(
        [os.path.join("zip9", "ZIP00.csv.gz"), os.path.join("zip9", "ZIP01.csv.gz"), "zip9.tar.gz"]
    )
    assert not os.path.exists(isolated_cache.parent / "up.csv.gz")

    # A member extracted before the error is a hit; a missing one meets the error again.
    Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP01.csv.gz")
    with pytest.raises(ValueError):
        Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP02.csv.gz")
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
    with pytest.raises(ValueError) as raised:
        Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "ZIP01.csv.gz")
    assert str(raised.value) == "Archive contains a member that is not a regular file or folder: evil"
    assert os.listdir(outside) == []
    assert all_files(isolated_cache) == sorted([os.path.join("zip9", "ZIP00.csv.gz"), "zip9.tar.gz"])
    assert not os.path.lexists(isolated_cache / "zip9" / "evil")


def test_folders_in_archives_are_kept(data_server, isolated_cache, make):
    folder = tarfile.TarInfo("nested")
    folder.type = tarfile.DIRTYPE
    archive_with(data_server, make, [(folder, None), ("nested/ZIP00.csv.gz", make.zip9_table("00"))])
    path = Cache._download_and_cache("zip9.tar.gz", str(isolated_cache), "nested/ZIP00.csv.gz")
    assert path == os.path.join(str(isolated_cache), "zip9", "nested", "ZIP00.csv.gz")
    assert os.path.isfile(path)
