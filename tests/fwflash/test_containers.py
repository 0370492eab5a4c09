"""Image intake: raw images and containers (built here with Python's hmac and hashlib), the
file checks, the device-type check and both digests, and the header compatibility check."""

import hashlib
import json
import os
import struct
import subprocess
import sys

import pytest
from quelvor import fwflash
from quelvor.commonkit import RetCode
from sim.image_builder import (
    TEST_KEY_BASE,
    build_container,
    firmware_header,
    payload_bytes,
    write,
)

PAYLOAD = payload_bytes(3000)


def device(dev_type=32, **extra):
    info = {"sn": "SN1", "address": "127.0.0.1", "dev_type": dev_type, "in_dfu": False}
    info.update(extra)
    return fwflash.FwFlash(info)


@pytest.fixture
def image(tmp_path):
    def make(name="fw.tbin", payload=PAYLOAD, header=None, **kw):
        data = build_container(payload, header or firmware_header(), **kw)
        return write(tmp_path / name, data)

    return make


def test_good_container_gives_the_parsed_image_map(image, dfu_log):
    fw = device()
    path = image(header=firmware_header(dev_type=[40, 32]))
    r = fw._parseDFUFile(path)
    assert r.RetCode is RetCode.OK and r.RetMsg is None
    m = r.RetData
    assert list(m) == ["header", "image_length", "image_hash", "image_data"]
    assert m["header"]["dev_type"] == [32, 40]  # sorted in place
    assert m["image_length"] == len(PAYLOAD)
    assert m["image_hash"] == hashlib.md5(PAYLOAD).hexdigest()
    assert m["image_data"] == PAYLOAD == fw._image_data
    assert fw._bin_path == "fw.bin"  # only a raw image sets it
    logged = dfu_log()
    assert f"image_length = {len(PAYLOAD)}" in logged
    assert any(line.startswith("header_json = {'ver': '1.0.2'") for line in logged)
    assert TEST_KEY_BASE not in "".join(logged)  # the key is never logged


CORRUPT = [
    ({"flip_padding": True}, "Header hash mismatch"),
    ({"flip_payload": True}, "Image hash mismatch"),
    ({"bad_header_hash": True, "bad_image_hash": True}, "Header hash mismatch"),
    ({"start": 10_000}, "Image hash mismatch"),  # payload offset past the end: empty payload
    ({"key_base": "99999999"}, "Header hash mismatch"),
    ({"key_types": [32, 40]}, "Header hash mismatch"),  # key made for other device types
    ({"image_length": len(PAYLOAD) - 1}, "Image hash mismatch"),
]


@pytest.mark.parametrize("corruption,message", CORRUPT)
def test_corrupted_container_is_refused(image, dfu_log, corruption, message):
    fw = device()
    r = fw._parseDFUFile(image(**corruption))
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_DFU_HEADER, message, None)
    assert message in dfu_log()
    assert fw._image_data is None  # nothing kept from a refused container


def test_a_byte_after_a_nul_in_the_header_area_makes_it_no_json(image):
    # Only the 0x00 bytes at the ends of the header area are trimmed: a NUL inside the text is
    # read as json.loads reads it, and what follows it is extra data.
    text = json.dumps(firmware_header()).encode() + b"\x00\x01"
    with pytest.raises(json.JSONDecodeError, match="^Extra data"):
        device()._parseDFUFile(image(header_text=text))


DEVTYPES = [
    # (header dev_type, object dev_type, accepted, mismatch text)
    (32, 32, True, None),
    ([40, 32], 32, True, None),
    ([], 32, False, "32 & []"),
    (32, 28, False, "28 & 32"),
    ([28, 40], 32, False, "32 & [28, 40]"),
    ("32", 32, False, "32 & 32"),  # a text is not the number
    (32, 32.0, True, None),
    (7, 7, True, None),
    (1234, 1234, True, None),
]


@pytest.mark.parametrize("header_type,object_type,accepted,text", DEVTYPES)
def test_device_type_check(image, header_type, object_type, accepted, text):
    key_types = header_type if header_type not in ([], "32") else [32]
    path = image(header=firmware_header(dev_type=header_type), key_types=key_types)
    r = device(object_type)._parseDFUFile(path)
    if accepted:
        assert r.RetCode is RetCode.OK
    else:
        assert r.RetCode is RetCode.ERROR_DFU_HEADER
        assert r.RetMsg == "DFU header device type mismatch: " + text


def test_device_type_order_does_not_change_the_key(image):
    a = device(32)._parseDFUFile(image("a.tbin", header=firmware_header(dev_type=[40, 32])))
    b = device(32)._parseDFUFile(image("b.tbin", header=firmware_header(dev_type=[32, 40])))
    assert a.RetCode is b.RetCode is RetCode.OK


def test_the_reserved_word_may_hold_anything(image):
    assert device()._parseDFUFile(image(reserved=0xDEADBEEF)).RetCode is RetCode.OK


def test_faults_of_the_container_raise_from_the_parse(tmp_path, image):
    fw = device()
    short = write(tmp_path / "short.tbin", b"\x00" * 11)
    with pytest.raises(Exception, match="unpack requires a buffer of 4 bytes"):
        fw._parseDFUFile(short)
    not_json = image("nj.tbin", header_text=b"{not json", key_types=[32])
    with pytest.raises(ValueError):
        fw._parseDFUFile(not_json)
    no_type = image("nt.tbin", header={"ver": "1"}, key_types=[32])
    with pytest.raises(KeyError):
        fw._parseDFUFile(no_type)
    with pytest.raises(TypeError, match="img_path"):
        fw._parseDFUFile(None)


# Faults of a container that the parse raises, each as the interpreter's own error type:
# (file name, container bytes or builder options, error type, message pattern).
RAISED = [
    ("short.tbin", b"\x00" * 11, struct.error, "unpack requires a buffer of 4 bytes"),
    ("tiny.tbin", b"\x00" * 3, struct.error, "unpack requires a buffer of 4 bytes"),
    ("nj.tbin", {"header_text": b"{not json"}, json.JSONDecodeError, "Expecting"),
    ("blank.tbin", {"header_text": b"", "padding": 4}, json.JSONDecodeError, "Expecting value"),
    ("latin.tbin", {"header_text": b"\xff\xfe"}, UnicodeDecodeError, "utf-8"),
    ("list.tbin", {"header_text": b"[32]"}, TypeError, None),
    ("nt.tbin", {"header": {"ver": "1"}}, KeyError, "dev_type"),
    ("mixed.tbin", {"header": firmware_header(dev_type=[32, "40"])}, TypeError, "<"),
]


@pytest.mark.parametrize("name,content,error,pattern", RAISED)
def test_container_faults_raise_the_interpreters_own_errors(
    tmp_path, image, name, content, error, pattern
):
    if isinstance(content, bytes):
        path = write(tmp_path / name, content)
    else:
        path = image(name, key_types=[32], **content)
    fw = device()
    with pytest.raises(error, match=pattern):
        fw._parseDFUFile(path)
    assert fw._image_data is None and fw._bin_path == "fw.bin"
    # The header check turns the same fault into its own failure result.
    r = fw.checkDFUHeader(path)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, "DFU header check failed")


def file_cases(tmp_path):
    (tmp_path / "dir.tbin").mkdir()
    (tmp_path / "plain").mkdir()
    write(tmp_path / "empty.bin", b"")
    write(tmp_path / "fw.BIN", b"x")
    return [
        ("missing.txt", " does not exist"),
        ("", " does not exist"),
        ("fw.BIN", " is not a valid image file"),
        ("dir.tbin", " is not a valid file"),
        ("plain", " is not a valid image file"),
        ("empty.bin", " is empty or invalid"),
    ]


def test_file_checks_in_their_order(tmp_path, dfu_log):
    fw = device()
    for name, tail in file_cases(tmp_path):
        path = str(tmp_path / name) if name else ""
        r = fw._parseDFUFile(path)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, "DFU file: " + path + tail)
        assert r.RetMsg in dfu_log()


def test_raw_image_is_taken_whole(tmp_path, dfu_log):
    data = payload_bytes(777)
    path = write(tmp_path / "app.tbin.bin", data)
    fw = device()
    r = fw._parseDFUFile(path)
    assert r.RetData == {
        "image_length": 777,
        "image_hash": hashlib.md5(data).hexdigest(),
        "image_data": data,
    }
    assert fw._bin_path == path and fw._image_data == data
    assert f"image: {path} is a pure FW image" in dfu_log()


@pytest.mark.parametrize("kind", ["raw", "container"])
@pytest.mark.parametrize("map_first", [True, False])
def test_kept_image_is_one_bytes_object(tmp_path, image, kind, map_first):
    path = write(tmp_path / "app.bin", PAYLOAD) if kind == "raw" else image()
    fw = device()
    assert fw.checkDFUHeader(path).RetCode is RetCode.OK
    # Whichever is read first, the object's image and the parsed map's are the same object,
    # and a second read gives it again.
    if map_first:
        in_map = fw._dfu_struct["image_data"]
        kept = fw._image_data
    else:
        kept = fw._image_data
        in_map = fw._dfu_struct["image_data"]
    assert kept is in_map and fw._image_data is kept and kept == PAYLOAD


URLS = [
    ("http://host/fw.tbin", True),
    ("https://h:8080/a/b.bin?x=1", True),
    ("ftp://h", True),
    ("C:\\fw\\app.tbin", False),
    ("//host/x.bin", False),
    ("file:///x.bin", False),
    ("fw.bin", False),
    ("http:/x", False),
    ("1http://h/x", False),
    ("  http://h/x", True),
    ("ht\ttp://h/x", True),
    ("a+b-c.d://h", True),
    ("http://", False),
    ("http://?q", False),
]


@pytest.mark.parametrize("text,expected", URLS)
def test_url_test_agrees_with_urlparse(text, expected):
    from urllib.parse import urlparse

    u = urlparse(text)
    assert bool(u.scheme and u.netloc) == expected
    assert device()._FwFlash__is_url(text) is expected


def test_url_images_are_downloaded_checked_and_removed(http_root, tmp_path, monkeypatch, dfu_log):
    root, base = http_root
    monkeypatch.chdir(tmp_path)
    raw = payload_bytes(2000)
    write(root / "app.bin", raw)
    good = build_container(PAYLOAD, firmware_header())
    write(root / "app.tbin", good)
    write(root / "bad.tbin", build_container(PAYLOAD, firmware_header(), flip_payload=True))
    temp_before = set(os.listdir("/tmp"))

    fw = device()
    r = fw.checkDFUHeader(base + "/app.bin")
    assert r.RetCode is RetCode.OK and fw._dfu_struct["image_data"] == raw
    assert "Downloading file from website" in dfu_log()
    with pytest.raises(KeyError):
        fw.getParsedHeader()
    assert fw.checkDFUHeader(base + "/app.tbin").RetCode is RetCode.OK
    assert fw.getParsedHeader()["dev_type"] == 32
    r = fw.checkDFUHeader(base + "/bad.tbin")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, "Image hash mismatch")
    # Nothing lands in the working directory, nothing stays in the temporary folder.
    assert os.listdir(tmp_path) == ["www"]
    assert {
        n for n in set(os.listdir("/tmp")) - temp_before if n.startswith("quelvor-image")
    } == set()
    # A missing resource raises from the parse and fails the check.
    r = fw.checkDFUHeader(base + "/missing.bin")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, "DFU header check failed")


def test_download_file_writes_the_named_file(http_root, tmp_path):
    root, base = http_root
    write(root / "x.bin", b"payload")
    fw = device()
    fw._FwFlash__download_file(base + "/x.bin", str(tmp_path / "out.bin"))
    assert (tmp_path / "out.bin").read_bytes() == b"payload"
    with pytest.raises(OSError):
        fw._FwFlash__download_file(base + "/none.bin", str(tmp_path / "none.bin"))
    assert not (tmp_path / "none.bin").exists()


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o664])
def test_a_downloaded_file_keeps_the_mode_of_the_file_it_replaces(http_root, tmp_path, mode):
    root, base = http_root
    write(root / "x.bin", b"payload")
    local = tmp_path / "local.bin"
    local.write_bytes(b"older")
    local.chmod(mode)
    device()._FwFlash__download_file(base + "/x.bin", str(local))
    assert local.read_bytes() == b"payload"
    assert local.stat().st_mode & 0o7777 == mode


@pytest.mark.parametrize(
    "planted, mode, expected",
    [
        ("file", 0o6777, 0o777),  # set-user and set-group bits are not kept
        ("file", 0o4640, 0o640),
        ("link", 0o666, None),  # a link lends the target's mode to nothing
        ("link", 0o2755, None),
    ],
)
def test_a_downloaded_file_takes_only_permission_bits_of_its_own(
    http_root, tmp_path, planted, mode, expected
):
    root, base = http_root
    write(root / "x.bin", b"payload")
    fresh = tmp_path / "fresh.bin"
    device()._FwFlash__download_file(base + "/x.bin", str(fresh))
    new_file = fresh.stat().st_mode & 0o7777  # what a download to a new name gets
    target = tmp_path / "target.bin"
    target.write_bytes(b"older")
    os.chmod(target, mode)
    local = tmp_path / "local.bin"
    if planted == "link":
        local.symlink_to(target)
    else:
        os.replace(target, local)
    device()._FwFlash__download_file(base + "/x.bin", str(local))
    assert not local.is_symlink() and local.read_bytes() == b"payload"
    assert local.stat().st_mode & 0o7777 == (new_file if expected is None else expected)
    if planted == "link":  # the file the link named is left as it was
        assert target.read_bytes() == b"older"
        assert target.stat().st_mode & 0o7777 == mode


# ---- header compatibility --------------------------------------------------------------------

WINDOWS = [
    # (device versions, header fields, expected message or None)
    ({}, {}, None),
    ({"hw_ver": "1.0.0"}, {}, None),  # equal to the minimum
    ({"hw_ver": "2.0"}, {"hw_ver_max": "2.0"}, None),  # equal to the maximum
    ({"hw_ver": "1.2"}, {"hw_ver_min": "1.2.0"}, "DFU header HW version mismatch: v1.2 < 1.2.0"),
    ({"hw_ver": "3.1"}, {"hw_ver_max": "3.0"}, "DFU header HW version mismatch: v3.1 > 3.0"),
    ({"hw_ver": "9.9"}, {"hw_ver_max": None}, None),
    ({"hw_ver": "0.0.1"}, {"hw_ver_min": None}, None),
    ({"hw_ver": "1.5"}, {"hw_ver_min": 2}, "DFU header HW version mismatch: v1.5 < 2"),
    ({"hw_ver": "1.5"}, {"hw_ver_max": 1.4}, "DFU header HW version mismatch: v1.5 > 1.4"),
    ({"loader_ver": "0.9"}, {}, "DFU header Loader version mismatch: v0.9 < 1.0.0"),
    (
        {"loader_ver": "5"},
        {"loader_ver_max": "4.2"},
        "DFU header Loader version mismatch: v5 > 4.2",
    ),
    # Both windows violated: the hardware message wins.
    ({"hw_ver": "0.1", "loader_ver": "0.1"}, {}, "DFU header HW version mismatch: v0.1 < 1.0.0"),
    # No device versions: the windows are not read at all, even when missing.
    ({}, {"hw_ver_min": "DROP", "loader_ver_max": "DROP"}, None),
]


@pytest.mark.parametrize("versions,fields,message", WINDOWS)
def test_compatibility_windows(image, dfu_log, versions, fields, message):
    header = firmware_header()
    for k, v in fields.items():
        if v == "DROP":
            header.pop(k)
        else:
            header[k] = v
    fw = device(**versions)
    r = fw.checkDFUHeader(image(header=header))
    if message is None:
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, message)
        assert message in dfu_log(40)
    assert "Header version: v1.0.2" in dfu_log()
    # The image is kept whatever the windows said, with versions converted in place.
    h = fw.getParsedHeader()
    assert h is fw._dfu_struct["header"]
    assert str(h["ver"]) == "v1.0.2" and str(h["fw_ver"]) == "v2.1.0"
    assert type(h["ver"]).__name__ == "VER"


BROKEN_HEADERS = [
    ({"ver": "DROP"}, {}),
    ({"fw_ver": "DROP"}, {}),
    ({"hw_ver_min": "DROP"}, {"hw_ver": "1.0"}),
]


@pytest.mark.parametrize("fields,versions", BROKEN_HEADERS)
def test_header_faults_fail_the_check(image, dfu_log, fields, versions):
    header = firmware_header()
    for k in fields:
        header.pop(k)
    r = device(**versions).checkDFUHeader(image(header=header))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, "DFU header check failed")
    rec = [x for x in dfu_log.records() if x.getMessage() == "DFU header check failed"]
    assert rec and rec[0].exc_info is not None


def test_raw_image_skips_the_check_and_a_failed_parse_keeps_the_old_image(tmp_path, image, dfu_log):
    fw = device(hw_ver="0.0.1")
    path = write(tmp_path / "raw.bin", b"raw image")
    r = fw.checkDFUHeader(path)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert "DFU header not found in the image(.bin)" in dfu_log()
    kept = fw._dfu_struct
    r = fw.checkDFUHeader(image(flip_payload=True))
    assert r.RetMsg == "Image hash mismatch"
    assert fw._dfu_struct is kept


def test_parsed_header_before_any_check_raises():
    with pytest.raises(KeyError):
        device().getParsedHeader()
    for bad in (None, b"x.bin", 5):
        with pytest.raises(TypeError, match="image_path"):
            device().checkDFUHeader(bad)


def test_image_key_setting_comes_from_the_environment(tmp_path):
    path = write(
        tmp_path / "k.tbin", build_container(PAYLOAD, firmware_header(), key_base="24681357")
    )
    code = (
        "from quelvor import fwflash, gateload;"
        "print(fwflash._IMAGE_KEY_BASE == gateload._IMAGE_KEY_BASE);"
        "f=fwflash.FwFlash({'sn':'a','address':'b','dev_type':32,'in_dfu':False});"
        f"print(f._parseDFUFile({path!r}).RetCode.name)"
    )
    env = dict(os.environ, QUELVOR_IMAGE_KEY_BASE="24681357")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert out.stdout.split("\n")[0] == "True"
    assert out.stdout.rstrip().endswith("\nOK")
    assert "24681357" not in out.stdout.replace("True", "")


def test_download_limits(http_root, tmp_path):
    import glob
    import socket

    from quelvor._native import _testing

    root, base = http_root
    write(root / "big.bin", b"x" * 5000)
    data, path = _testing.download_limited(base + "/big.bin", 5.0, 5000)
    assert data == b"x" * 5000 and not os.path.exists(path)
    before = set(glob.glob("/tmp/quelvor-image-*"))
    with pytest.raises(OSError, match="exceeds 4999 bytes"):
        _testing.download_limited(base + "/big.bin", 5.0, 4999)
    # A server that accepts and then says nothing: the fetch ends at its time-out.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    try:
        with pytest.raises(OSError, match="failed"):
            _testing.download_limited(f"http://127.0.0.1:{silent.getsockname()[1]}/x.bin", 0.3, 100)
    finally:
        silent.close()
    with pytest.raises(OSError):
        _testing.download_limited("file:///etc/hostname", 1.0, 100)  # only HTTP and HTTPS
    assert set(glob.glob("/tmp/quelvor-image-*")) == before  # nothing left behind


# ---- size and memory -------------------------------------------------------------------------

IMAGE_LIMIT = 256 * 1024 * 1024


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return str(path)


@pytest.mark.parametrize("name", ["big.bin", "big.tbin"])
def test_an_image_file_over_the_limit_is_refused_before_it_is_read(tmp_path, dfu_log, name):
    path = sparse(tmp_path / name, IMAGE_LIMIT + 1)
    fw = device()
    msg = (
        f"DFU file: {path} is too large: {IMAGE_LIMIT + 1} bytes, the limit is {IMAGE_LIMIT} bytes"
    )
    r = fw._parseDFUFile(path)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_DFU_HEADER, msg, None)
    assert msg in dfu_log(40)
    assert fw._image_data is None and fw._bin_path == "fw.bin"
    r = fw.checkDFUHeader(path)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, msg)
    assert fw._dfu_struct == {}


def without_quarantine():
    """The environment of a memory probe: under a sanitizer run, freed memory is reused at once
    instead of being held back (it would count as memory in use); no effect otherwise."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(
        os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "quarantine_size_mb=0"
    )


# Peak memory of a child process while it checks an image of 48 MiB and then reads the kept image
# from Python, as multiples of the image's size (the image is held once by the core, and once
# more while Python's copy is made).
MEMORY_PROBE = """
import logging, os, sys
from quelvor import fwflash
logging.disable(logging.CRITICAL)
fwflash._IMAGE_KEY_BASE = sys.argv[2]
fw = fwflash.FwFlash({"sn": "a", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False})
size = os.path.getsize(sys.argv[1])
def peak():  # the process's own high-water mark (ru_maxrss would count the parent's before exec)
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
base = peak()
code = fw.checkDFUHeader(sys.argv[1]).RetCode.name
checked = (peak() - base) / size
kept = fw._dfu_struct["image_data"], fw._image_data
print(code, len(kept[0]), checked, (peak() - base) / size)
"""


@pytest.mark.parametrize("kind", ["bin", "tbin"])
def test_peak_memory_is_a_small_multiple_of_the_image(tmp_path, kind):
    payload = os.urandom(48 * 1024 * 1024)
    data = payload if kind == "bin" else build_container(payload, firmware_header())
    path = write(tmp_path / f"fw.{kind}", data)
    del data, payload
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, path, TEST_KEY_BASE],
        capture_output=True,
        text=True,
        timeout=120,
        env=without_quarantine(),
    )
    code, length, checked, after_reads = out.stdout.split()
    assert (code, int(length)) == ("OK", 48 * 1024 * 1024), out.stderr
    assert float(checked) < 1.5
    assert float(after_reads) < 2.5
