"""Numbers no range takes in the fast-beam records' fields: refused with the record's ValueError
or the error Python raises, never wrapped and never an error of the C++ layer; a script's
exception raised in a conversion method or while a direction is unpacked reaches the caller."""

import pytest
from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern, StrellDuoTDBSPattern
from sim.hostile_numbers import (
    HOSTILE,
    HOSTILE_IDS,
    REAL,
    WHOLE,
    assert_passes_through,
    conversion_cases,
    raised_exceptions,
)

MAKE = {
    "TDBS.com_gain_db": lambda v: StrellDuoTDBSPattern(1, com_gain_db=v),
    "TDBS.ele_gain_db": lambda v: StrellDuoTDBSPattern(1, ele_gain_db=v),
    "FBS.freq": lambda v: StrellDuoFBSPattern(1, BeamMode.THETA_PHI, v, (0, 0)),
    "FBS.theta": lambda v: StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28e6, (v, 0)),
    "FBS.azimuth": lambda v: StrellDuoFBSPattern(1, BeamMode.AZ_EL, 28e6, None, (v, 0)),
}


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("field", MAKE)
def test_record_fields_refuse_numbers_beyond_every_range(field, value):
    with pytest.raises((ValueError, OverflowError, TypeError)):
        MAKE[field](value)


@pytest.mark.parametrize("config_id", [2**100, -(2**100)], ids=["2**100", "-2**100"])
def test_an_id_of_any_size_is_kept_exactly(config_id):
    # An id is checked where a store takes the record, not by the record itself.
    assert StrellDuoTDBSPattern(config_id).config_id == config_id
    assert StrellDuoTDBSPattern.create(config_id).config_id == config_id


CONVERTED = {
    "TDBS.create": lambda o: StrellDuoTDBSPattern.create(o),
    "FBS.update_element.freq": lambda o: StrellDuoFBSPattern(
        1, BeamMode.THETA_PHI, 28e6, (0, 0)
    ).update_element(o),
}


@pytest.mark.parametrize(
    "field, method, exc",
    conversion_cases({"TDBS.create": WHOLE, "FBS.update_element.freq": REAL}),
)
def test_a_conversion_method_s_exception_reaches_the_caller(field, method, exc):
    assert_passes_through(CONVERTED[field], method, exc)


@pytest.mark.parametrize("exc", raised_exceptions(), ids=lambda e: type(e).__name__)
def test_an_exception_while_a_direction_is_unpacked_reaches_the_caller(exc):
    class Direction:
        def __iter__(self):
            raise exc

    with pytest.raises(type(exc)) as info:
        StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28e6, Direction())
    assert info.value is exc
