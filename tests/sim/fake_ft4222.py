"""Control of the fake USB-to-SPI bridge adapter (fake_ft4222.c) through ctypes.

The library under test loads the adapter named by QUELVOR_FT4222_LIBRARY; the `fake_bridge`
fixture points that variable at the fake, and the test drives the same loaded copy through
this module: it lists bridges, programs the converter module behind each one, injects faults,
and reads back the journal of every call the library made.
"""

import ctypes
import gc
import os
from pathlib import Path

import pytest

LIBRARY_ENV = "QUELVOR_FT4222_LIBRARY"
FAKE_NAME = "libquelvor_fake_ft4222.so"
INCOMPLETE_NAME = "libquelvor_fake_ft4222_incomplete.so"


def fake_library_path(name=FAKE_NAME):
    """The built fake: QUELVOR_FAKE_FT4222's directory, the build tree of the imported package
    (<build>/python/quelvor/_native*.so -> <build>/tests/sim), or the default build/dev."""
    from quelvor import _native

    candidates = []
    if os.environ.get("QUELVOR_FAKE_FT4222"):
        candidates.append(Path(os.environ["QUELVOR_FAKE_FT4222"]).parent / name)
    candidates.append(Path(_native.__file__).resolve().parents[2] / "tests" / "sim" / name)
    candidates.append(
        Path(__file__).resolve().parents[2] / "build" / "dev" / "tests" / "sim" / name
    )
    for path in candidates:
        if path.is_file():
            return str(path)
    pytest.fail(
        f"{name} is not built (configure with -DQUELVOR_TESTS=ON, or set "
        f"QUELVOR_FAKE_FT4222 to its path); looked at: {[str(c) for c in candidates]}"
    )


class FakeBridge:
    """The fake's control functions; see fake_ft4222.c for their meaning."""

    def __init__(self, path):
        self.path = path
        lib = ctypes.CDLL(path)
        lib.fake_add_device.argtypes = [
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.c_uint32,
        ]
        lib.fake_module_set.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_long]
        lib.fake_module_set_answer.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.fake_fail.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
        lib.fake_module_set_reply.argtypes = [
            ctypes.c_char_p,
            ctypes.c_uint,
            ctypes.c_char_p,
            ctypes.c_size_t,
        ]
        lib.fake_module_reply.argtypes = [
            ctypes.c_char_p,
            ctypes.c_uint,
            ctypes.c_char_p,
            ctypes.c_size_t,
        ]
        lib.fake_module_reply.restype = ctypes.c_long
        lib.fake_module_fault.argtypes = [
            ctypes.c_char_p,
            ctypes.c_uint,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.c_int,
            ctypes.c_int,
        ]
        lib.fake_set_abi_version.argtypes = [ctypes.c_uint32]
        lib.qvb_open_by_serial.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        lib.qvb_spi_master_init.argtypes = [ctypes.c_void_p] + [ctypes.c_uint32] * 5
        lib.qvb_spi_single_read_write.argtypes = [
            ctypes.c_void_p,
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.POINTER(ctypes.c_size_t),
            ctypes.c_int,
        ]
        lib.qvb_close.argtypes = [ctypes.c_void_p]
        lib.fake_journal.restype = ctypes.c_char_p
        #: The loaded library, its bridge functions (qvb_*) and control functions typed.
        self.lib = lib

    def reset(self):
        self.lib.fake_reset()

    def add_device(self, description, serial, location):
        index = self.lib.fake_add_device(
            description, len(description), serial, len(serial), location
        )
        assert index >= 0, "the fake's device list is full"
        return index

    def set(self, serial, **settings):
        """Module settings: ret_code, reserved, wrong_header, the fault counters
        bad_write_ack, bad_read_ack, wrong_echo, short_frames (-1: every frame) with short_length,
        and model, ref_follows (the module's model: see fake_ft4222.c)."""
        for name, value in settings.items():
            assert self.lib.fake_module_set(serial.encode(), name.encode(), value) == 0, name

    def answer(self, serial, payload):
        assert self.lib.fake_module_set_answer(serial.encode(), payload, len(payload)) == 0

    def reply(self, serial, cmd_id, payload):
        """The reply of the module's model to the query cmd_id (with the setting model=1)."""
        payload = bytes(payload)
        assert self.lib.fake_module_set_reply(serial.encode(), cmd_id, payload, len(payload)) == 0

    def model_reply(self, serial, cmd_id):
        """The model's reply to cmd_id as it stands (writes change some), or None."""
        out = ctypes.create_string_buffer(64)
        n = self.lib.fake_module_reply(serial.encode(), cmd_id, out, len(out))
        return None if n < 0 else out.raw[:n]

    #: The kinds of a fault of one query id (fake_module_fault), by their word of the fault map.
    ID_FAULTS = {"silent": 1, "garble": 2, "refuse": 3, "reply": 4, "empty": 5, "close": 6}

    def id_fault(self, serial, cmd_id, word, code=0, payload=b"", count=-1, after=0):
        """A fault of the module's reads of cmd_id (see ID_FAULTS; None forgets the id's
        faults), for the next count reads (-1: every one) once after more went through."""
        kind = 0 if word is None else self.ID_FAULTS[word]
        payload = bytes(payload)
        rc = self.lib.fake_module_fault(
            serial.encode(), cmd_id, kind, code, payload, len(payload), count, after
        )
        assert rc == 0, (word, cmd_id)

    def query(self, serial, cmd_id, length=22):
        """What the module answers a query, seen on the bridge's own interface as the library
        sees it: the id's write frame, then a read frame of ``length`` bytes. The bytes the read
        delivered, or None when its transfer failed."""
        handle = ctypes.c_void_p()
        assert self.lib.qvb_open_by_serial(serial.encode(), ctypes.byref(handle)) == 0
        try:
            assert self.lib.qvb_spi_master_init(handle, 1, 4, 0, 0, 0) == 0
            out = []
            for frame in (cmd_id.to_bytes(2, "little"), b"\x00\x2f".ljust(length, b"\x00")):
                rx = ctypes.create_string_buffer(len(frame))
                got = ctypes.c_size_t(0)
                rc = self.lib.qvb_spi_single_read_write(
                    handle, frame, rx, len(frame), ctypes.byref(got), 1
                )
                out.append(None if rc else rx.raw[: got.value])
            return out[1]
        finally:
            self.lib.qvb_close(handle)

    def fail(self, op, times=1, skip=0):
        """Makes the adapter call op fail `times` times (-1: always) after `skip` good calls."""
        assert self.lib.fake_fail(op.encode(), skip, times) == 0

    def set_abi_version(self, version):
        self.lib.fake_set_abi_version(version)

    def clear_journal(self):
        self.lib.fake_clear_journal()

    def journal(self):
        """The calls so far as tuples: ("list",), ("detail", index, update), ("open", serial),
        ("init", serial, lines, divider, phase, polarity, slave_select),
        ("transfer", serial, bytes_sent, end_of_transaction), ("close", serial)."""
        calls = []
        for line in self.lib.fake_journal().decode().splitlines():
            op, *args = line.split(" ")
            if op == "transfer":
                serial, data, end = args
                calls.append((op, serial, b"" if data == "-" else bytes.fromhex(data), int(end)))
            elif op in ("detail", "init"):
                head = [] if op == "detail" else [args.pop(0)]
                calls.append((op, *head, *map(int, args)))
            else:
                calls.append((op, *args))
        return calls

    def transfers(self):
        """The frames sent, in order."""
        return [call[2] for call in self.journal() if call[0] == "transfer"]

    @property
    def open_handles(self):
        return self.lib.fake_open_handles()


_loaded = None


@pytest.fixture
def fake_bridge(monkeypatch):
    """The fake adapter, emptied, and made the library's bridge library for this test."""
    global _loaded
    if _loaded is None:
        _loaded = FakeBridge(fake_library_path())
    _loaded.reset()
    monkeypatch.setenv(LIBRARY_ENV, _loaded.path)
    yield _loaded
    gc.collect()  # connections the test left behind release their handles now, not later
    _loaded.reset()
