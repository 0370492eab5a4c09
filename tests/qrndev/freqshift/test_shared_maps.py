"""The maps and lists a converter hands out by reference are the dict and the list a script
expects: isinstance, json.dumps, RetType.toJson, copy and unpacking take them as such, while they
stay the device's own (the same object every time; an edit through one holder is seen through
every other; what the device changed is seen through a map held from before)."""

import copy
import json
import pickle

import pytest
from quelvor.commonkit import RetType
from quelvor.qrndev.freqshift import _LiveList, _LiveMap
from quelvor.QRNPublic import UD_REF


def plain(x):
    """A plain copy of nested dicts and lists (built-in types only)."""
    if isinstance(x, dict):
        return {k: plain(v) for k, v in x.items()}
    if isinstance(x, list):
        return [plain(v) for v in x]
    return x


def outcome(f, x):
    try:
        return f(x)
    except TypeError as e:
        return TypeError, str(e)


# (what, how the result is read, the device's own object). Each gives a map or a list the
# device keeps.
SHARED = {
    "limits": (lambda d: d.getUDFreqLimit().RetData, lambda d: d._ud_limit_dict),
    "range": (lambda d: d.getUDFreqRange().RetData, lambda d: d._ud_range_dict),
    "reference": (lambda d: d._ref, lambda d: d._ref),
    "supported frequencies": (
        lambda d: d.getRefFrequencyList(UD_REF.INTERNAL).RetData,
        lambda d: d._ref_internal["supported_freq"],
    ),
}


@pytest.mark.parametrize("what", SHARED)
def test_a_shared_map_or_list_is_a_dict_or_list_a_script_can_serialise(base, what):
    dev = base().dev
    read, own = SHARED[what]
    got = read(dev)
    kind = list if what == "supported frequencies" else dict
    assert isinstance(got, kind) and got is own(dev) and got is read(dev)
    expected = plain(got)
    assert type(expected) is kind and expected == got
    # As the plain dict or list of the same items: the same text, or the same refusal (the
    # reference map holds an enumeration member, which no JSON form holds).
    assert outcome(json.dumps, got) == outcome(json.dumps, expected)
    assert isinstance(outcome(json.dumps, got), str) == (what != "reference")
    assert outcome(lambda x: RetType(data=x).toJson(), got) == outcome(
        lambda x: RetType(data=x).toJson(), expected
    )
    assert copy.deepcopy(got) == expected and pickle.loads(pickle.dumps(got)) == expected
    if kind is dict:
        assert {**got} == expected and dict(got) == expected


def test_the_state_map_of_a_read_serialises(base):
    r = base().dev.getUDState(returnIntState=True)
    assert isinstance(r.RetData, dict)
    assert json.loads(json.dumps(r.RetData)) == {"SYSTEM": 0, "PLO_LOCK": 0, "REF_LOCK": 0}
    assert json.loads(r.toJson())["RetData"] == {"SYSTEM": 0, "PLO_LOCK": 0, "REF_LOCK": 0}


def test_an_edit_through_one_holder_is_seen_through_every_other(base):
    dev = base().dev
    held = dev.getUDFreqLimit().RetData
    held["IFFreq"]["max"] = 9000000
    assert dev._ud_limit_dict["IFFreq"] == {"min": 1000000, "max": 9000000}
    # The device checks with the edited limit: 8.5 GHz of IF is now inside it.
    assert dev.setUDFreq(20000000, 28500000, 8500000).RetMsg != "IF frequency out of range"
    dev._ref["INTERNAL"]["freq"] = 100000
    assert (
        dev._ref_internal["freq"] == 100000
        and json.loads(json.dumps(dev._ref_internal))["freq"] == 100000
    )
    del held["RFFreq"]
    assert list(dev._ud_limit_dict) == ["IFFreq", "UDFreq"]
    held.update(RFFreq={"min": 1, "max": 2})
    assert isinstance(dev._ud_limit_dict["RFFreq"], _LiveMap)
    assert json.dumps(dev._ud_limit_dict["RFFreq"]) == '{"min": 1, "max": 2}'
    supported = dev._ref_internal["supported_freq"]
    supported.append(50000)
    assert dev.getRefFrequencyList(UD_REF.INTERNAL).RetData == [10000, 100000, 50000]


def test_what_the_device_changes_is_seen_through_a_map_held_from_before(base):
    unit = base()
    held = unit.dev._ud_range_dict
    held_udfreq = held["UDFreq"]
    before = json.dumps(held)
    unit.sim.lo_range = (7_000_000_000, 44_000_000_000)
    unit.dev.getUDFreqRange()
    assert held["UDFreq"] == {"min": 7000000.0, "max": 44000000.0}
    assert json.dumps(held) != before and json.loads(json.dumps(held))["UDFreq"]["min"] == 7e6
    assert held_udfreq is held["UDFreq"] or held_udfreq == {"min": 6000000.0, "max": 45000000.0}


def test_a_dict_or_list_a_script_sets_becomes_a_shared_one(base):
    dev = base().dev
    dev._ref["INTERNAL"] = {"freq": 10000, "supported_freq": [10000]}
    assert isinstance(dev._ref["INTERNAL"], _LiveMap)
    assert isinstance(dev._ref["INTERNAL"]["supported_freq"], _LiveList)
    made = _LiveMap(a=1)
    made["b"] = [2]
    assert made == {"a": 1, "b": [2]} and json.dumps(made) == '{"a": 1, "b": [2]}'
