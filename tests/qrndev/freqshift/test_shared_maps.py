"""The maps and lists a converter hands out by reference are the dict and the list a script
expects: isinstance, json.dumps, RetType.toJson, copy and unpacking take them as such, while they
stay the device's own (the same object every time; an edit through one holder is seen through
every other; what the device changed is seen through a map held from before)."""

import copy
import json
import pickle
import sys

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


class CountedKey:
    """A key that counts how often it is hashed: a map's storage filled anew hashes every key."""

    hashes = 0

    def __init__(self, n):
        self.n = n

    def __hash__(self):
        CountedKey.hashes += 1
        return hash(self.n)

    def __eq__(self, other):
        return isinstance(other, CountedKey) and other.n == self.n


@pytest.mark.skipif(
    sys.version_info < (3, 12),
    reason="without the interpreter's dict watchers (3.12 on) every access fills the storage anew",
)
def test_a_store_or_a_read_does_not_go_through_the_keys_the_map_holds(base):
    held = base().dev._ud_limit_dict
    held.update({CountedKey(n): n for n in range(500)})
    assert len(held) == 503
    CountedKey.hashes = 0
    for n in range(100):
        held[f"store{n}"] = n
        assert held[f"store{n}"] == n and f"store{n}" in held
    assert CountedKey.hashes == 0
    assert len(held) == 603 and list(held)[-1] == "store99"
    assert held[CountedKey(7)] == 7 and CountedKey.hashes == 1


class TextKey:
    """A script's key that a dict takes as the text "a" (same hash, equal), while the device's
    map keeps it as the object it is."""

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        return other == "a" or isinstance(other, TextKey)


def _store_dict(held):
    given = {"min": 1}
    held["k"] = given
    given["min"] = 2
    return type(held["k"]) is _LiveMap and held["k"] == {"min": 1}


def _store_list(held):
    given = [1]
    held["k"] = given
    given.append(2)
    return type(held["k"]) is _LiveList and held["k"] == [1]


def _store_tuple_holding_a_list(held):
    inner = [1]
    held["k"] = (0, inner)
    inner.append(2)
    return held["k"] == (0, [1])


def _store_past_the_dict_methods(held):
    dict.__setitem__(held, "k", 1)
    return "k" not in held and "k" not in json.loads(json.dumps(held))


def _store_a_text_a_key_object_stands_for(held):
    key = TextKey()
    held[key] = 1
    held["a"] = 2
    return list(held)[-1] is key and held[key] == 2 and len(held) == 4


def _store_what_cannot_be_read(held):
    looped = {}
    looped["self"] = looped
    try:
        held["k"] = looped
    except RecursionError:
        return "k" not in held and len(held) == 3
    return False


def _store_over_a_key_the_device_then_sets_anew(held, dev):
    held["UDFreq"] = 5
    dev.getUDFreqLimit()
    return held["UDFreq"] != 5 and list(held) == ["IFFreq", "UDFreq", "RFFreq"]


# A store of one text key is made in place; what a script sees afterwards is what a map filled
# anew from the device's items shows.
STORES = {
    "a dict becomes a shared map, a copy": _store_dict,
    "a list becomes a shared list, a copy": _store_list,
    "a tuple holding a list is a copy": _store_tuple_holding_a_list,
    "a store past the dict's methods is not the device's": _store_past_the_dict_methods,
    "a text that a key object stands for in the dict": _store_a_text_a_key_object_stands_for,
    "a value that cannot be read is not stored": _store_what_cannot_be_read,
}


@pytest.mark.parametrize("case", STORES)
def test_a_store_shows_what_the_device_holds(base, case):
    dev = base().dev
    held = dev._ud_limit_dict
    assert held["IFFreq"]  # the storage holds the device's items before the store
    assert STORES[case](held), dict(held)
    # What a script reads (through the map's methods) is the device's map (its own text form).
    assert repr(dict(held)) == str(RetType(data=held))


def test_a_store_then_the_device_setting_the_key_anew(base):
    dev = base().dev
    assert _store_over_a_key_the_device_then_sets_anew(dev._ud_limit_dict, dev)


# Changes made past the methods of a map or list below the map a script reads. What reads the
# storage of a map or list straight away (json.dumps's test for an empty dict, the built-in
# types' own methods) must read the device's items once the map holding it was read.
PAST_THE_METHODS = {
    "a list below a map": lambda held: list.append(held["nest"]["inner"], 7),
    "a map below, emptied": lambda held: dict.clear(held["IFFreq"]),
    "a map below, a key set": lambda held: dict.__setitem__(held["IFFreq"], "max", 1),
    "the map itself": lambda held: dict.__delitem__(held, "IFFreq"),
}


@pytest.mark.parametrize("case", PAST_THE_METHODS)
def test_what_reads_a_storage_straight_away_reads_the_device_items(base, case):
    held = base().dev._ud_limit_dict
    held["nest"] = {"inner": [1, 2]}
    expected = json.loads(RetType(data=held).toJson())["RetData"]
    assert expected["nest"] == {"inner": [1, 2]} and json.loads(json.dumps(held)) == expected
    PAST_THE_METHODS[case](held)
    assert list.copy(held["nest"]["inner"]) == expected["nest"]["inner"]
    assert dict.copy(held["IFFreq"]) == expected["IFFreq"]
    assert json.loads(json.dumps(held)) == expected
    assert json.loads(RetType(data=held).toJson())["RetData"] == expected
