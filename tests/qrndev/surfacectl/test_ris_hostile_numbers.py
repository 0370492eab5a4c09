"""Numbers no range takes at the controller's memory pointer and port selection: refused with the
controller's error result or the error Python raises, never a wrapped value sent; a script's
exception raised in a conversion method reaches the caller as raised."""

import pytest
from quelvor.commonkit import RetCode
from sim.hostile_numbers import (
    HOSTILE,
    HOSTILE_IDS,
    WHOLE,
    assert_passes_through,
    conversion_cases,
    refused_or_raised,
)

CALLS = {
    "setMemoryPointer.index": lambda d, v: d.setMemoryPointer(v),
    "setMemoryPointer.module_number": lambda d, v: d.setMemoryPointer(1, v),
    "selectPort.module_number": lambda d, v: d.selectPort(v),
}


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_numbers_beyond_every_range_are_refused(make_box, call, value):
    box = make_box(fw="0.1.0.6", modules={"1": 28000, "2": 28000})
    refused_or_raised(lambda: call(box.dev, value))
    assert box.sent() == []


@pytest.mark.parametrize("module", [2**100, -(2**100), 2**64], ids=repr)
@pytest.mark.parametrize(
    "call",
    [lambda d, m: d.setMemoryPointer(1, m), lambda d, m: d.selectPort(m),
     lambda d, m: d.getMemoryPointer(m), lambda d, m: d._validateModuleNumber(m)],
    ids=["setMemoryPointer", "selectPort", "getMemoryPointer", "_validateModuleNumber"],
)  # fmt: skip
def test_a_module_number_beyond_64_bits_is_refused_naming_it(make_box, call, module):
    box = make_box(fw="0.1.0.6", modules={"1": 28000, "2": 28000})
    r = call(box.dev, module)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_INVALID_PARAMETER,
        f"Invalid module number: {module}.",
    )
    assert box.sent() == []


@pytest.mark.parametrize("arg, method, exc", conversion_cases({"setMemoryPointer.index": WHOLE}))
def test_a_conversion_method_s_exception_reaches_the_caller(make_box, arg, method, exc):
    box = make_box(fw="0.1.0.6", modules={"1": 28000, "2": 28000})
    assert_passes_through(lambda o: CALLS[arg](box.dev, o), method, exc)
    assert box.sent() == []
