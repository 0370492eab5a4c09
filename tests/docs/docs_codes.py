"""What the guide's lab scripts rely on: the description of every operation they call names the
result codes the operation gives. A family's test module lists rows, each an operation, a
condition made against the family's simulator and the code it gives there; one test runs every
row, another compares the codes each description names with the codes its rows give, so that a
named code no condition gives, or a code a row gives that its description leaves out, fails."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any, Callable, Optional

from quelvor.commonkit import RetCode

_WORD = re.compile(r"\b[A-Z][A-Z_]*[A-Z]\b")


def named_codes(doc: str) -> set:
    """The result codes a description names, OK left out (every operation gives it)."""
    return {w for w in _WORD.findall(doc) if w in RetCode.__members__} - {"OK"}


@dataclass(frozen=True)
class Row:
    """One condition of one operation: ``call(lab)`` gives a result with ``code`` whose message
    holds ``says``. ``cls`` is the class whose operation the lab calls (through the service), so
    the row counts for that class's description."""

    cls: type
    op: str
    code: str
    why: str
    call: Callable[[Any], Any]
    stage: str = ""
    fault: Optional[tuple] = None  # (command word or id, {action: value}) set before the call
    prepare: Optional[Callable[[Any], None]] = None  # run on the lab before the fault and call
    says: str = ""
    options: tuple = ()  # the lab's own options (firmware, kind, ...) as (name, value) pairs

    @property
    def id(self) -> str:
        return f"{self.cls.__name__}.{self.op or '(class)'}-{self.code}-{self.why}"


#: The lab's link time-out for a row whose box leaves a command unanswered: that wait is what
#: the row shows (three tries of it), and the box's answers to the call's other commands come
#: far sooner, even on a busy machine.
SILENCE_TIMEOUT = 0.3
#: For every other row: a box that answers is never waited for this long, so no answer that a
#: busy machine holds up comes too late for its row.
ANSWER_TIMEOUT = 2.0


def link_timeout(row: Row) -> float:
    silent = row.fault is not None and bool(row.fault[1].get("silent"))
    return SILENCE_TIMEOUT if silent else ANSWER_TIMEOUT


def check_row(row: Row, lab) -> None:
    if row.prepare is not None:
        row.prepare(lab)
    if row.fault is not None:
        key, kind = row.fault
        lab.sim.fail(key, **kind)
    r = row.call(lab)
    assert (r.RetCode.name, row.says in (r.RetMsg or "")) == (row.code, True), (r.RetCode, r.RetMsg)


def description(cls: type, op: str) -> str:
    """The description of an operation; op "" is the class's own (what it says of operations
    reached through it, say)."""
    doc = getattr(cls, op).__doc__ if op else cls.__doc__
    assert doc, f"{cls.__name__}.{op} has no description"
    return doc


def mismatches(lab_ops, rows) -> dict:
    """For every (class, operation) a lab script calls: the codes its description names that no
    row gives, and the codes rows give that it does not name. Rows of another class count where
    its operation has the same description (an inherited or shared one)."""
    out = {}
    for cls, op in lab_ops:
        doc = description(cls, op)
        given = {r.code for r in rows if description(r.cls, r.op) == doc} - {"OK"}
        named = named_codes(doc)
        if named != given:
            out[f"{cls.__name__}.{op or '(class)'}"] = {
                "named, no row gives it": sorted(named - given),
                "given, not named": sorted(given - named),
            }
    return out
