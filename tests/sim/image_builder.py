"""Builds firmware image containers (".tbin") for tests with Python's own hmac, hashlib and
struct, independently of the library's reader.

Layout: three big-endian 32-bit fields (header length, payload length, payload offset), a
reserved word, HMAC-SHA256 of the header area and of the payload, the 0x00-padded JSON header
at offset 80, the payload at its offset. The key is the 8-digit key base followed by the sorted
device types, each written with at least three digits.

Options make the faults the reader must catch: a changed padding byte, a changed payload byte,
a payload offset past the end, wrong digests, another key.
"""

from __future__ import annotations

import hashlib
import hmac
import json
import os
import struct
from typing import Optional

#: The key base the tests run with (set in the environment of every test process).
TEST_KEY_BASE = "13572468"


def devtype_text(dev_type) -> str:
    types = sorted(dev_type) if isinstance(dev_type, list) else [dev_type]
    return "".join(format(int(t), "03d") for t in types)


def build_container(
    payload: bytes,
    header: dict,
    *,
    key_base: str = TEST_KEY_BASE,
    key_types=None,
    padding: int = 16,
    start: Optional[int] = None,
    gap: bytes = b"",
    reserved: int = 0,
    flip_padding: bool = False,
    flip_payload: bool = False,
    bad_header_hash: bool = False,
    bad_image_hash: bool = False,
    image_length: Optional[int] = None,
    header_text: Optional[bytes] = None,
) -> bytes:
    """The container bytes. key_types: the device types the key is made from (default: the
    header's "DEV_TYPE" or "dev_type")."""
    text = header_text if header_text is not None else json.dumps(header).encode("utf-8")
    area = text + b"\x00" * padding
    if key_types is None:
        key_types = header.get("DEV_TYPE") or header.get("dev_type")
    key = (key_base + devtype_text(key_types)).encode("utf-8")
    header_hash = hmac.new(key, area, hashlib.sha256).digest()
    image_hash = hmac.new(key, payload, hashlib.sha256).digest()
    if bad_header_hash:
        header_hash = bytes(32)
    if bad_image_hash:
        image_hash = bytes(32)
    if flip_padding and padding:
        # The first padding byte made a space: the header still reads as JSON (only 0x00 bytes
        # are trimmed, and a byte after a 0x00 would make it no JSON), the digest over the
        # padding no longer matches.
        area = text + b" " + area[len(text) + 1 :]
    body = bytearray(payload)
    if flip_payload and body:
        body[len(body) // 2] ^= 0xFF
    offset = 80 + len(area) + len(gap) if start is None else start
    length = len(payload) if image_length is None else image_length
    prologue = struct.pack(">IIII", len(area), length, offset, reserved) + header_hash + image_hash
    data = prologue + area + gap
    if start is None:
        data += bytes(body)
    return data


def firmware_header(**fields) -> dict:
    """A complete firmware header with the given fields replaced."""
    h = {
        "ver": "1.0.2",
        "dev_type": 32,
        "fw_ver": "2.1.0",
        "dfu_type": 0,
        "hw_ver_min": "1.0.0",
        "hw_ver_max": None,
        "loader_ver_min": "1.0.0",
        "loader_ver_max": None,
    }
    h.update(fields)
    return h


def payload_bytes(size: int, seed: int = 7) -> bytes:
    """Deterministic bytes that hold CR, LF and NUL among others."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def write(path, data: bytes) -> str:
    with open(path, "wb") as f:
        f.write(data)
    return os.fspath(path)
