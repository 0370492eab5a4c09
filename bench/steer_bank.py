"""The dual-polarisation box's pattern store side by side with the same records kept as plain
Python dataclasses, in the same run:

(b) creating the store (512 phase beams, 64 gain entries for each of TX and RX, every record
    made with its default values) and reading all 640 records from Python through the store's
    get operations (each a result object whose data is the record), against a plain-Python store
    of dataclass records in dicts with the same get operations giving a small result object, and
    against the least a Python store can do (dataclass records, the records themselves handed
    out). Goal: at least as fast as the dataclass store, and under 5 ms.

The library keeps the 640 records in C++; a Python object is made for a record only when a get
hands it out. Medians over --rounds rounds of --calls calls, pinned to one processor (--cpu).

    .venv/bin/python bench/steer_bank.py [--rounds 5] [--calls 200] [--cpu N]
"""

import argparse
import os
import statistics
import time
from dataclasses import dataclass
from typing import Optional

from floors import cpu_arg
from quelvor.qrndev.steerbank import StrellDuoSteerBank
from quelvor.QRNPublic import RFMode

FBS, TDBS = 512, 64


# ---- the floor: the same records as plain Python dataclasses ------------------------------------


@dataclass
class FbsRecord:
    config_id: int
    mode: str
    freq: float
    theta_phi_deg: Optional[tuple] = None
    az_el_deg: Optional[tuple] = None


@dataclass
class TdbsRecord:
    config_id: int
    com_gain_db: float = 0
    enable: bool = True
    ele_gain_db: int = 0


@dataclass
class Result:
    RetCode: int = 0
    RetMsg: Optional[str] = None
    RetData: object = None


class DataclassStore:
    def __init__(self):
        self.fbs = {i: FbsRecord(i, "theta_phi_deg", 28000000.0, (0, 0)) for i in range(FBS)}
        self.tdbs = {
            mode: {i: TdbsRecord(i, 0.0, False, 0) for i in range(TDBS)}
            for mode in (RFMode.TX, RFMode.RX)
        }

    def getFBSBeamPattern(self, fbs_id):
        if not 0 <= fbs_id < FBS:
            return Result(1, f"Invalid FBS beam id: {fbs_id}")
        return Result(RetData=self.fbs[fbs_id])

    def getTDBSBeamPattern(self, mode, tdbs_id):
        if not 0 <= tdbs_id < TDBS:
            return Result(1, f"Invalid TDBS beam id: {tdbs_id}")
        return Result(RetData=self.tdbs[mode][tdbs_id])


def read_all(store):
    """Creates nothing; reads every record through the store's get operations."""
    records = [store.getFBSBeamPattern(i).RetData for i in range(FBS)]
    for mode in (RFMode.TX, RFMode.RX):
        records += [store.getTDBSBeamPattern(mode, i).RetData for i in range(TDBS)]
    return records


def library():
    return read_all(StrellDuoSteerBank())


def dataclasses_store():
    return read_all(DataclassStore())


def dataclasses_bare():
    fbs = [FbsRecord(i, "theta_phi_deg", 28000000.0, (0, 0)) for i in range(FBS)]
    tdbs = [TdbsRecord(i, 0.0, False, 0) for i in range(2 * TDBS)]
    return fbs + tdbs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    sides = {
        "library": library,
        "dataclass store": dataclasses_store,
        "dataclasses alone": dataclasses_bare,
    }
    for side in sides.values():
        if len(side()) != FBS + 2 * TDBS:
            raise SystemExit("a side did not give 640 records")
    times = {name: [] for name in sides}
    for _ in range(args.rounds):
        for name, side in sides.items():
            for _ in range(args.calls):
                start = time.perf_counter()
                side()
                times[name].append(time.perf_counter() - start)
    m = {name: statistics.median(t) for name, t in times.items()}
    print(f"(b) store of 640 records: create and read all from Python (processor {args.cpu}; "
          f"medians of {args.rounds} x {args.calls} calls)")  # fmt: skip
    for name, t in m.items():
        print(f"    {name + ':':20s} {t * 1e3:8.3f} ms")
    print(f"    ratio library / dataclass store:    {m['library'] / m['dataclass store']:6.3f}  "
          "(goal: at most 1.0, and under 5 ms)")  # fmt: skip
    print(f"    ratio library / dataclasses alone:  {m['library'] / m['dataclasses alone']:6.3f}")


if __name__ == "__main__":
    main()
