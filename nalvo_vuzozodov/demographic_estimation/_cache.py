"""Local cache of the census and name tables on the public data server.

A table is downloaded on first request into the cache directory (the setting
``DEMOGRAPHIC_ESTIMATION_DATA_DIR``) and found there by every later request; archives are
unpacked into a folder beside them. A file is asked for as the server stores it (no
content encoding accepted) and stored as the bytes the server sent (a body labelled with
a content encoding anyway is not decoded). It is written under a temporary name in the
cache directory and takes its own name only once the transfer has ended without a
connection error, exactly the size announced (if any) has arrived and, for a gzip file (a
name ending in ".gz", ".tar.gz" too), the file reads through to the end of its last
member with the checksum and length of every member right. So an answer with an error
status, a transfer of another size than announced, and a gzip file that is empty,
damaged or cut off (other than exactly at the end of one of its members) never becomes a
cached table; a file of another kind sent without a size is stored as it arrived. An
archive is unpacked only when every member has passed the checks, into a temporary
folder inside its own folder (beside it while that folder does not exist yet), and its
members take their own names only once all of them are unpacked: an archive that is
refused or cannot be unpacked leaves none of its members to be taken for a cached table.
The readers hold a cached gzip table to the same test (``read_gzip``): one that fails it,
damaged in a cache filled elsewhere say, is named in their error and left where it is, and
removing it makes the next request download it again.
The temporary file of a download and the temporary folder of an unpacking that was killed
outright stay behind; the next download or unpacking of the same file removes those of
its name that nothing has changed for LEFTOVER_AGE seconds.
"""
import errno
import gzip
import os
import re
import shutil
import stat
import tarfile
import time
import uuid
import zlib

import httpx
from nalvo_shared import Config
from tqdm import tqdm

from nalvo_vuzozodov import const

CONFIG = Config()

# The files as the server stores them: a server that compresses on request would otherwise
# send a ".gz" file gzipped once more, and that body is what is stored.
_AS_STORED = {"Accept-Encoding": "identity"}

# Extraction options: where the interpreter's tar module has extraction filters, the
# "data" filter (no special files, nothing outside the folder, no owner changes) backs up
# the member checks below.
_EXTRACT_OPTIONS = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}

# Seconds after its last change from which a temporary file of a download or temporary
# folder of an unpacking counts as left behind by a killed process. A live download
# writes all along (a stalled one runs into the client's timeout within seconds), and a
# live unpacking changes its folder at every member, so none of them stays untouched
# this long.
LEFTOVER_AGE = 60 * 60


def _remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _temporary_name(name, suffix):
    """A name of one download's or unpacking's own for the file or folder ``name``."""
    return "." + name + "." + uuid.uuid4().hex + suffix


def _latest_change(path):
    """The latest modification time of ``path`` and, for a folder, of everything below
    it (links are not followed); entries that vanish meanwhile are passed over."""
    status = os.lstat(path)
    latest = status.st_mtime
    if stat.S_ISDIR(status.st_mode):
        for root, folder_names, file_names in os.walk(path):
            for entry in folder_names + file_names:
                try:
                    latest = max(latest, os.lstat(os.path.join(root, entry)).st_mtime)
                except FileNotFoundError:
                    pass
    return latest


def _remove_leftovers(folder, name, suffix):
    """Removes from ``folder`` the temporary files and folders of ``name`` (as
    ``_temporary_name`` makes them, ending in ``suffix``) that nothing has changed for
    LEFTOVER_AGE seconds: what a killed download or unpacking left behind. Fresher ones
    may belong to a download or unpacking still under way and stay, and so does any
    entry of another name or that is neither a file nor a folder. Removal is done as far
    as it goes: an entry that cannot be removed stays and fails nothing."""
    pattern = re.compile(re.escape("." + name + ".") + "[0-9a-f]{32}" + re.escape(suffix) + r"\Z")
    try:
        entries = [entry for entry in os.listdir(folder) if pattern.match(entry)]
    except OSError:
        return  # no folder (yet): nothing left behind in it
    cutoff = time.time() - LEFTOVER_AGE
    for entry in entries:
        path = os.path.join(folder, entry)
        try:
            if _latest_change(path) >= cutoff:
                continue
            mode = os.lstat(path).st_mode
            if stat.S_ISDIR(mode):
                shutil.rmtree(path, ignore_errors=True)
            elif stat.S_ISREG(mode):
                os.remove(path)
        except OSError:
            pass  # removed meanwhile by another request, or not ours to remove


def _check_members(members):
    """Raises ValueError at the first member, in archive order, that may not be unpacked:
    a name that is absolute or holds "..", or an entry that is neither a regular file nor
    a folder."""
    for member in members:
        if os.path.isabs(member.name) or ".." in member.name:
            raise ValueError("Archive contains an unsafe pathname: " + member.name)
        # Links and special files could point or write outside the folder.
        if not (member.isfile() or member.isdir()):
            raise ValueError(
                "Archive contains a member that is not a regular file or folder: " + member.name
            )


# A cached table that cannot be read as a gzip file: {path} is the file, {reason} the
# gzip module's reason.
DAMAGED_TABLE = (
    "Cached table {path} is damaged: {reason}. "
    "Removing the file makes the next call download it again."
)


class DamagedGzipFile(Exception):
    """A file that the gzip module refuses; the message is the module's reason."""


def read_gzip(path, read=None):
    """``read`` applied to the contents of the gzip file at ``path`` (a binary stream, as
    the interpreter's gzip module reads them), after which the stream is read on to the end
    of the file; without ``read`` the file is only read through. This decides, for the
    download check and the table readers alike, what a complete gzip file is: not empty,
    every member whole with its checksum and length right, and after the last member
    nothing but zero padding. Any other file raises DamagedGzipFile, also where ``read``
    has already taken all it wanted: bytes after the last member that are neither a member
    nor zero padding (another compressed stream, say) are an error, not more content."""
    try:
        if os.path.getsize(path) == 0:
            raise EOFError("the file is empty")
        with gzip.open(path, "rb") as stream:
            result = None if read is None else read(stream)
            while stream.read(1 << 20):
                pass
        return result
    except (EOFError, gzip.BadGzipFile, zlib.error) as error:
        raise DamagedGzipFile(str(error)) from error


def read_cached_table(path, read):
    """``read_gzip`` of the cached table at ``path``: a damaged file raises an OSError that
    names the file (which stays where it is) and tells how to have it downloaded again."""
    try:
        return read_gzip(path, read)
    except DamagedGzipFile as damage:
        raise OSError(DAMAGED_TABLE.format(path=path, reason=damage)) from damage.__cause__


def _check_gzip_file(path, filename):
    """Raises an Exception naming ``filename`` unless the file at ``path`` is a complete
    gzip file (see ``read_gzip``)."""
    try:
        read_gzip(path)
    except DamagedGzipFile as damage:
        message = "Download of " + filename + " is damaged: " + str(damage)
        raise Exception(message) from damage.__cause__


def _linked_on_the_way(extract_dir, parts):
    """Whether one of the folders ``extract_dir``/parts[0], ``extract_dir``/parts[0]/parts[1],
    ... is a symbolic link (``extract_dir`` itself is not looked at)."""
    path = extract_dir
    for part in parts:
        path = os.path.join(path, part)
        if os.path.islink(path):
            return True
    return False


def _move_into_place(unpacked, extract_dir):
    """Moves the tree in the folder ``unpacked`` into ``extract_dir``, every file to the
    same path below it. A missing ``extract_dir`` is the whole tree renamed in one step.
    Into an existing one the files move one by one, each replacing the entry of its path,
    and whatever else the folder holds stays. Every place is checked before anything
    moves: a symbolic link below ``extract_dir`` on the way to a file or folder of the
    archive (which would carry it to wherever the link points) fails as an unsafe name,
    and an entry of another kind in the way (a file where the archive has a folder, or a
    folder where it has a file) fails too, with nothing moved. A link in a file's own
    place is replaced by the file, not written through."""
    if not os.path.lexists(extract_dir):
        try:
            os.rename(unpacked, extract_dir)
            return
        except OSError:
            pass  # made meanwhile by another request: the files move one by one
    folders, files = [], []
    ends = []  # (name in the archive, folders on its way below extract_dir)
    for root, folder_names, file_names in os.walk(unpacked):
        relative = os.path.relpath(root, unpacked)
        target_root = os.path.normpath(os.path.join(extract_dir, relative))
        folders.append(target_root)
        on_the_way = [] if relative == os.curdir else relative.split(os.sep)
        if on_the_way and not folder_names and not file_names:
            ends.append(("/".join(on_the_way), on_the_way))
        for name in file_names:
            files.append((os.path.join(root, name), os.path.join(target_root, name)))
            ends.append(("/".join(on_the_way + [name]), on_the_way))
    # Every folder is on the way to a file or to a folder that holds nothing.
    for name, on_the_way in sorted(ends):
        if _linked_on_the_way(extract_dir, on_the_way):
            raise ValueError("Archive contains an unsafe pathname: " + name)
    for folder in folders:
        if os.path.lexists(folder) and not os.path.isdir(folder):
            raise FileExistsError(errno.EEXIST, "In the way of a folder of the archive", folder)
    for _source, target in files:
        if os.path.isdir(target) and not os.path.islink(target):
            raise IsADirectoryError(errno.EISDIR, "In the way of a file of the archive", target)
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    for source, target in files:
        os.replace(source, target)


class Cache:
    @staticmethod
    def _check_disk_space(folder, required_bytes):
        _total, _used, free = shutil.disk_usage(folder)
        return free >= required_bytes

    @staticmethod
    def _decompress_tar_gz(file_path, extract_dir):
        # Every member is checked, and the compressed stream read to its end, before any
        # member is unpacked. All are then unpacked into a folder of this call's own and
        # moved into place only when all succeeded: an unsafe member, a damaged or
        # truncated archive or a full disk leaves no member under its own name. That
        # folder is always removed; the archive file is left as it is.
        parent, name = os.path.split(os.path.normpath(extract_dir))
        # The folder is made where the members end up, so that the moves are renames: in
        # extract_dir when it exists (also when it is a link to a folder on another file
        # system), else beside it, to become extract_dir in one rename. Those that killed
        # unpackings left in either place are cleared first.
        _remove_leftovers(parent or os.curdir, name, ".unpack")
        _remove_leftovers(extract_dir, name, ".unpack")
        with tarfile.open(file_path, "r:gz") as tar:
            members = tar.getmembers()
            _check_members(members)
            # The member list ends before the end of the stream; reading on to it runs
            # gzip's length and checksum test, so that a damaged archive fails here
            # instead of unpacking damaged members.
            while tar.fileobj.read(1 << 20):
                pass
            place = extract_dir if os.path.isdir(extract_dir) else parent
            unpacked = os.path.join(place, _temporary_name(name, ".unpack"))
            os.makedirs(unpacked)
            try:
                for member in members:
                    tar.extract(member, path=unpacked, **_EXTRACT_OPTIONS)
                _move_into_place(unpacked, extract_dir)
            finally:
                shutil.rmtree(unpacked, ignore_errors=True)

    @staticmethod
    def _decompress_gz(file_path, extract_dir):
        os.makedirs(extract_dir, exist_ok=True)
        output_filepath = os.path.join(extract_dir, os.path.basename(file_path.replace(".gz", "")))
        with gzip.open(file_path, "rb") as source, open(output_filepath, "wb") as target:
            shutil.copyfileobj(source, target)

    @staticmethod
    def _download_file(url, cache_dir):
        os.makedirs(cache_dir, exist_ok=True)
        filename = url.split("/")[-1]
        local_file_path = os.path.join(cache_dir, filename)
        _remove_leftovers(cache_dir, filename, ".part")

        head = httpx.head(url, headers=_AS_STORED)
        head.raise_for_status()
        total_size = int(head.headers.get("content-length", 0))
        if not Cache._check_disk_space(cache_dir, total_size):
            raise Exception("Not enough disk space to download " + filename)

        progress_bar = tqdm(total=total_size, unit="iB", unit_scale=True)
        print("Downloading and cacheing file: " + filename)
        block_size = 1024
        # A name of this download's own, in the cache directory so that the finished
        # file moves into place in one step.
        partial_path = os.path.join(cache_dir, _temporary_name(filename, ".part"))
        try:
            with open(partial_path, "xb") as file:
                with httpx.stream("GET", url, headers=_AS_STORED) as response:
                    response.raise_for_status()
                    # The body as sent: a content encoding (such as gzip) is not
                    # undone, so a ".gz" file is stored as the gzip file it is and the
                    # count is of the bytes the announced size counts.
                    for data in response.iter_raw(block_size):
                        progress_bar.update(len(data))
                        file.write(data)
            progress_bar.close()
            # A known size that differs from what arrived, either way, fails the download.
            if total_size != 0 and progress_bar.n != total_size:
                print("ERROR, something went wrong")
                received = " received " + str(progress_bar.n) + " of " + str(total_size) + " bytes"
                if progress_bar.n < total_size:
                    raise Exception("Download of " + filename + " is incomplete:" + received)
                raise Exception("Download of " + filename + " is longer than announced:" + received)
            # Without a size a cut-off body ends like a whole one; a gzip file tells.
            if filename.endswith(".gz"):
                _check_gzip_file(partial_path, filename)
            os.replace(partial_path, local_file_path)
        except BaseException:
            progress_bar.close()
            _remove_quietly(partial_path)
            raise
        return local_file_path

    @staticmethod
    def _download_and_cache(remote_file, cache_dir, file_name=None):
        base_url = const.DI_DATA_BASE_URL
        version = const.DI_DATA_VERSION
        url = str(base_url) + "/" + str(version) + "/" + str(remote_file)
        local_file_path = os.path.join(cache_dir, remote_file)
        extract_dir = os.path.join(cache_dir, remote_file.rsplit(".", 2)[0])
        if file_name:
            requested_file_path = os.path.join(extract_dir, file_name)
        else:
            requested_file_path = local_file_path
        if os.path.exists(requested_file_path):
            return requested_file_path

        local_file_path = Cache._download_file(url, cache_dir)
        if remote_file.endswith(".tar.gz"):
            Cache._decompress_tar_gz(local_file_path, extract_dir)
        if not os.path.exists(requested_file_path):
            raise Exception(
                "File " + requested_file_path + " does not exist in the decompressed data"
            )
        return requested_file_path

    @staticmethod
    def _bisg_geo_proportion_path(census_year, adult_population_only):
        if adult_population_only:
            remote_file = "bisg_geo_proportion_" + str(census_year) + "_18plus.csv.gz"
        else:
            remote_file = "bisg_geo_proportion_" + str(census_year) + ".csv.gz"
        return Cache._download_and_cache(remote_file, CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR)

    @staticmethod
    def _surname_data_path():
        return Cache._download_and_cache(
            "surname_2010_proportion.csv.gz", CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR
        )

    @staticmethod
    def _gis_data_path(census_decade, level, block=None):
        remote_file = "block_group_data_" + str(census_decade) + ".tar.gz"
        if level == "state":
            file_name = "states_" + str(census_decade) + ".parquet"
        elif level == "zcta":
            file_name = "zcta_" + str(census_decade) + ".parquet"
        else:
            file_name = "block_group_" + str(block) + "_" + str(census_decade) + ".parquet"
        return Cache._download_and_cache(
            remote_file, CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, file_name
        )

    @staticmethod
    def _zip9_data_path(zip2):
        return Cache._download_and_cache(
            "zip9.tar.gz", CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, "ZIP" + str(zip2) + ".csv.gz"
        )

    @staticmethod
    def _forename_data_path():
        return Cache._download_and_cache(
            "forename_gender_proportion_2020.csv.gz", CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR
        )

    @staticmethod
    def _headcount_data_path(census_year, adult_population_only):
        if adult_population_only:
            remote_file = "geo_headcounts_" + str(census_year) + "_18plus.csv.gz"
        else:
            remote_file = "geo_headcounts_" + str(census_year) + ".csv.gz"
        return Cache._download_and_cache(remote_file, CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR)

    @staticmethod
    def _download_race_estimation_with_zip9():
        _fetch_proportion_tables()
        Cache._surname_data_path()

    @staticmethod
    def _download_race_estimation_with_lat_lon():
        _fetch_polygons()
        _fetch_proportion_tables()
        Cache._surname_data_path()

    @staticmethod
    def download_all_race_estimation_data():
        for zip2 in ZIP_PREFIXES:
            Cache._zip9_data_path(zip2)
        _fetch_polygons()
        _fetch_proportion_tables()
        Cache._surname_data_path()

    @staticmethod
    def download_all_gender_estimation_data():
        Cache._forename_data_path()

    @staticmethod
    def download_all_minority_estimation_data():
        for year in HEADCOUNT_YEARS:
            Cache._headcount_data_path(census_year=year, adult_population_only=False)
            if year in ADULT_ONLY_YEARS:
                Cache._headcount_data_path(census_year=year, adult_population_only=True)

    @staticmethod
    def download_all_demographic_estimation_data():
        Cache.download_all_race_estimation_data()
        Cache.download_all_gender_estimation_data()
        Cache.download_all_minority_estimation_data()


# What the prefetch fetches.
PROPORTION_YEARS = [2000] + list(range(2010, 2022))
HEADCOUNT_YEARS = list(range(2010, 2022))
ADULT_ONLY_YEARS = (2010, 2020)
CENSUS_DECADES = (2010, 2020)
# FIPS state codes that no state or district uses.
special_fips_codes = ("03", "07", "14", "43", "52")
STATE_CODES = [f"{code:02d}" for code in range(1, 57) if f"{code:02d}" not in special_fips_codes]
ZIP_PREFIXES = [f"{prefix:02d}" for prefix in range(100)]


def _fetch_proportion_tables():
    for year in PROPORTION_YEARS:
        Cache._bisg_geo_proportion_path(census_year=year, adult_population_only=False)
        if year in ADULT_ONLY_YEARS:
            Cache._bisg_geo_proportion_path(census_year=year, adult_population_only=True)


def _fetch_polygons():
    for decade in CENSUS_DECADES:
        Cache._gis_data_path(census_decade=decade, level="state")
        Cache._gis_data_path(census_decade=decade, level="zcta")
        for code in STATE_CODES:
            Cache._gis_data_path(census_decade=decade, level="blkgrp", block=code)
