"""Costs that must grow no faster than the work, side by side with the plain-dict form of the
same work, at several sizes in one run:

(a) the slot cell's getRFMode(slots) for n slot entries, on an instant link that answers the
    recorded mode reply (so the time is the host's: the slot list read, the mask, the reply's
    modes paired with the entries into a map, the result made a dict); floor: the same map made
    by a dict comprehension from the entries' texts;
(b) the slot cell's getCaliTable(slots) for n slot entries, called again and again with the same
    list (each call replaces the n entries, and the table handed out is the stored one); floor:
    a plain dict given "theta_max" and, per entry, the nested entry of dicts and lists;
(c) one store into a converter's live map (its `_ud_limit_dict`, a dict shared with the device)
    that holds n keys, overwriting its keys in turn; floor: the same stores into a plain dict;
(d) the service's scan of n distinct records (`FrontDesk.scanDevices` with a scan callback that
    gives them: the records normalised and the scan information made), and one `getScanInfo(sn)`
    in the scan information of n entries; floor: the same records parsed by plain Python into
    the normalised list and a dict, and a dict look-up making the one-entry dict. It also prints
    the time of the scan of the largest n over that of the smallest (at most 25 for 30,000 over
    3,000; 10 is linear).

Each line prints the time per slot (or per store) of both sides and their ratio. A cost that
grows with the square of the work shows as a time per item that grows with n (and a ratio that
grows with it); a linear one keeps both flat. Medians over the rounds; the devices are simulated
on loopback addresses of this process (only their set-up talks to them).

    .venv/bin/python bench/growth_costs.py [--rounds 5] [--slots 1000,4000,16000]
                                           [--keys 250,1000,4000] [--records 3000,30000]
"""

import argparse
import itertools
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from quelvor._native._testing import use_instant_link  # noqa: E402
from quelvor.commonkit import RetType  # noqa: E402
from quelvor.frontdesk import FrontDesk  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from quelvor.qrndev.freqshift import UDConverter  # noqa: E402
from quelvor.qrndev.quadpanel import QuinselCellXelt  # noqa: E402
from quelvor.QRNPublic import DevInterface, QRNDevType, RetCode  # noqa: E402
from sim.converter_sim import ConverterSim  # noqa: E402
from sim.quadpanel_sim import DEV_TYPES, QuinselSim  # noqa: E402

MODE_REPLY = "0,1,0,1"  # the cell's modes of slots 1 to 4 (TX, RX, TX, RX)
ENTRY_LISTS = ("HORIZON", "VERTICAL")


def per_item(fn, items, min_seconds=0.2):
    """Seconds per item of fn(), run at least once and until min_seconds have passed."""
    runs, start = 0, time.perf_counter()
    while True:
        fn()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / runs / items


def slot_cell():
    sim = QuinselSim(kind="xelt", fw="1.2.11").start()
    conn = _TCPConn(sim.host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the simulated slot cell")
    dev = QuinselCellXelt("BENCH", sim.host, DEV_TYPES["xelt"], conn)
    if dev._instanceInit().RetCode is not RetCode.OK:
        raise SystemExit("slot cell start-up failed")
    return sim, conn, dev


def converter():
    sim = ConverterSim(kind="converter", sn="BENCH-UDC", discovery=False).start()
    conn = _TCPConn(sim.host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the simulated converter")
    dev = UDConverter("BENCH-UDC", sim.host, QRNDevType.DEV_PIKAR_USB.value, conn, DevInterface.LAN)
    dev._initDevStruct()
    return sim, conn, dev


# ---- the sides ----------------------------------------------------------------------------------


def rf_mode_sides(dev, n):
    slots = list(range(n))
    modes = [0, 1, 0, 1]

    def lib():
        r = dev.getRFMode(slots)
        if r.RetCode is not RetCode.OK or len(r.RetData) != n:
            raise SystemExit(f"getRFMode failed: {r.RetCode}")

    def floor():
        paired = itertools.chain(modes, itertools.repeat(modes[0]))
        return {str(s): m for s, m in zip(slots, paired, strict=False)}

    return lib, floor


def cali_table_sides(dev, n):
    slots = list(range(n))
    plain = {}

    def lib():
        r = dev.getCaliTable(slots)
        if r.RetCode is not RetCode.OK or len(r.RetData) < n + 1:
            raise SystemExit(f"getCaliTable failed: {r.RetCode}")

    def floor():
        plain["theta_max"] = 60
        for s in slots:
            plain[str(s)] = {
                mode: {plane: [-8, 0] for plane in ENTRY_LISTS} for mode in ("TX", "RX")
            }
        return plain

    return lib, floor


def map_store_sides(dev, n, stores):
    live = dev._ud_limit_dict
    plain = dict(live)
    extra = {f"key{i}": i for i in range(n - len(plain))}
    live.update(extra)
    plain.update(extra)
    if len(live) != n:
        raise SystemExit(f"the live map holds {len(live)} keys, not {n}")
    names = [f"key{i % len(extra)}" for i in range(stores)]

    def lib():
        for i, k in enumerate(names):
            live[k] = i

    def floor():
        for i, k in enumerate(names):
            plain[k] = i

    return lib, floor


def scan_records(n):
    return [f"SN{i:06d},10.{i // 62500}.{i // 250 % 250}.{i % 250},{i % 40}" for i in range(n)]


def service_scan_sides(fd, n):
    records = scan_records(n)

    def scan(mode, interface):
        return RetType(data=list(records))

    def lib():
        r = fd.scanDevices(callback=scan)
        if len(r.RetData) != n:
            raise SystemExit(f"the scan gave {len(r.RetData)} records, not {n}")

    def floor():
        source = list(records)
        normalised, info = [], {}
        for record in source:
            fields = record.split(",")
            sn, address, dev_type = fields[0].strip(), fields[1].strip(), int(fields[2].strip())
            normalised.append(f"{sn},{address},{dev_type}")
            info[sn] = (address, dev_type, False)
        return normalised, info

    return lib, floor


def scan_look_up_sides(fd, n, looks):
    records = scan_records(n)
    fd.scanDevices(callback=lambda mode, interface: RetType(data=list(records)))
    plain = {r.split(",")[0]: (r.split(",")[1], int(r.split(",")[2]), False) for r in records}
    names = [records[i * n // looks].split(",")[0] for i in range(looks)]

    def lib():
        for sn in names:
            fd.getScanInfo(sn)

    def floor():
        for sn in names:
            one = {sn: plain[sn]}
        return one

    return lib, floor


def measure(label, unit, sizes, make_sides, rounds, items_of=lambda n: n):
    """Prints each size's time per item; gives the medians of the library's side."""
    if label:
        print(label)
    medians = {}
    for n in sizes:
        lib, floor = make_sides(n)
        lib()  # once before timing: the table, the map at its size
        items = items_of(n)
        lib_t, floor_t = [], []
        for _ in range(rounds):
            lib_t.append(per_item(lib, items))
            floor_t.append(per_item(floor, items))
        a, b = statistics.median(lib_t), statistics.median(floor_t)
        medians[n] = a
        print(
            f"    n = {n:>6}: library {a * 1e6:10.3f} us a {unit}, plain dict "
            f"{b * 1e6:8.3f} us, ratio {a / b:9.2f}"
        )
    return medians


def service_scan(args, sizes):
    with tempfile.TemporaryDirectory(prefix="quelvor-bench-") as root:
        fd = FrontDesk(working_root=root)
        medians = measure(
            "(d) the service's scan of n records",
            "record",
            sizes,
            lambda n: service_scan_sides(fd, n),
            args.rounds,
        )
        small, large = min(sizes), max(sizes)
        print(
            f"    scan of {large} records / scan of {small}: "
            f"{medians[large] * large / (medians[small] * small):.2f} "
            f"(linear {large / small:.0f})"
        )
        measure(
            f"    one getScanInfo(sn) in the scan information of n entries ({args.looks} a run)",
            "look-up",
            sizes,
            lambda n: scan_look_up_sides(fd, n, args.looks),
            args.rounds,
            items_of=lambda n: args.looks,
        )


def tables(args, slot_sizes, key_sizes):
    sim, conn, dev = slot_cell()
    use_instant_link(dev, True, MODE_REPLY)
    measure(
        "(a) slot cell getRFMode(slots)",
        "slot",
        slot_sizes,
        lambda n: rf_mode_sides(dev, n),
        args.rounds,
    )
    measure(
        "(b) slot cell getCaliTable(slots)",
        "slot",
        slot_sizes,
        lambda n: cali_table_sides(dev, n),
        args.rounds,
    )
    use_instant_link(dev, False)
    conn.closeConnection()
    sim.stop()

    print(f"(c) one store into a converter's live map of n keys ({args.stores} stores a run)")
    for n in key_sizes:
        # A converter of its own for each size: its map holds n keys.
        sim, conn, box = converter()
        measure(
            "",
            "store",
            [n],
            lambda n, box=box: map_store_sides(box, n, args.stores),
            args.rounds,
            items_of=lambda n: args.stores,
        )
        conn.closeConnection()
        sim.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--slots", default="1000,4000,16000", help="slot-list sizes of (a) and (b)")
    p.add_argument("--keys", default="250,1000,4000", help="live-map sizes of (c)")
    p.add_argument("--stores", type=int, default=200, help="stores per timed run of (c)")
    p.add_argument("--records", default="3000,30000", help="scan-record counts of (d)")
    p.add_argument("--looks", type=int, default=1000, help="look-ups per timed run of (d)")
    p.add_argument("--only-scan", action="store_true", help="run (d) alone")
    args = p.parse_args()
    slot_sizes = [int(s) for s in args.slots.split(",")]
    key_sizes = [int(s) for s in args.keys.split(",")]
    record_sizes = [int(s) for s in args.records.split(",")]
    if not args.only_scan:
        tables(args, slot_sizes, key_sizes)
    service_scan(args, record_sizes)


if __name__ == "__main__":
    main()
