"""The result object RetType and the reply-kind and scan-mode enumerations."""

import json

import pytest
from quelvor import commonkit
from quelvor.commonkit import RetCode, RetType, ScanMode, _RspType
from quelvor.QRNPublic import DevInterface


@pytest.mark.parametrize(
    "args, text",
    [
        ((), "[RetType] OK"),
        ((RetCode.OK, None, 5), "5"),
        ((RetCode.OK, None, ""), ""),
        ((RetCode.OK, None, 0), "0"),
        ((RetCode.OK, None, False), "False"),
        ((RetCode.OK, "message", [1, "a"]), "[1, 'a']"),
        ((RetCode.OK, "message", {"k": (1, None)}), "{'k': (1, None)}"),
        ((RetCode.ERROR,), "[RetType] ERROR, None"),
        ((RetCode.ERROR, "x", 5), "[RetType] ERROR, x"),
        ((RetCode.ERROR, ""), "[RetType] ERROR, "),
        ((RetCode.WARNING, "careful"), "[RetType] WARNING, careful"),
        (
            (RetCode.ERROR_GET_SN, "Fail to get SN from connection list"),
            "[RetType] ERROR_GET_SN, Fail to get SN from connection list",
        ),
    ],
)
def test_text_form(args, text):
    assert str(RetType(*args)) == text


def test_text_form_shows_own_class_name():
    class Sub(RetType):
        pass

    assert str(Sub()) == "[Sub] OK"
    assert str(Sub(RetCode.ERROR, "x")) == "[Sub] ERROR, x"
    assert isinstance(Sub(), RetType)


def test_defaults_keywords_and_fields():
    assert RetType.RetCode is RetCode.OK and RetType.RetMsg is None and RetType.RetData is None
    r = RetType()
    assert r.RetCode is RetCode.OK
    assert r.RetMsg is None and r.RetData is None
    assert (r.name, r.value) == ("OK", 0)
    r = RetType(data=3, msg="m", ret=RetCode.ERROR_SCAN)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SCAN, "m", 3)
    assert r.RetCode is RetCode.ERROR_SCAN
    assert (r.name, r.value) == ("ERROR_SCAN", RetCode.ERROR_SCAN.value)


def test_payload_is_held_by_reference():
    payload = [1, 2]
    r = RetType(data=payload)
    assert r.RetData is payload
    r.RetData.append(3)
    assert payload == [1, 2, 3]
    obj = object()
    r.RetData = obj
    assert r.RetData is obj
    assert str(RetType(data=obj)) == str(obj)


def test_fields_are_writable():
    r = RetType()
    r.RetCode = RetCode.ERROR
    r.RetMsg = "now failing"
    assert str(r) == "[RetType] ERROR, now failing"
    assert (r.name, r.value) == ("OK", 0)


def test_json_form():
    assert RetType().toJson() == '{"RetCode": 0}'
    r = RetType(RetCode.OK, "m", [1, "é"])
    assert r.toJson() == '{"RetCode": 0, "RetMsg": "m", "RetData": [1, "\\u00e9"]}'
    assert r.toJson() == r.toJson()
    assert str(r) == "[1, 'é']"
    err = RetType(RetCode.ERROR, None, {"a": 1.5, "b": None})
    assert err.toJson() == json.dumps(
        {"RetCode": RetCode.ERROR.value, "RetData": {"a": 1.5, "b": None}}
    )


@pytest.mark.parametrize(
    "data",
    [
        [1, -2, 2.5, 0.0, -0.0, 1e300],  # numbers only
        [1, 2**63, -(2**63) - 1, 2**70],  # beyond 64 bits
        [1, True, False, None],  # truth values stay truth values
        [1, "2", [3, 4.5], {"k": [5]}],
        [],
    ],
)
def test_json_of_lists_as_json_dumps_writes_them(data):
    r = RetType(RetCode.OK, None, data)
    assert r.toJson() == json.dumps({"RetCode": 0, "RetData": data})
    assert r.RetData is data


def test_json_of_payload_without_json_form_raises_and_keeps_object():
    r = RetType(RetCode.OK, "m", [object()])
    with pytest.raises(TypeError, match="not JSON serializable"):
        r.toJson()
    assert r.RetMsg == "m"


def test_reload_changes_only_present_members():
    r = RetType(RetCode.OK, "keep", [7])
    r.reload(json.dumps({"RetCode": RetCode.ERROR.value}))
    assert r.RetCode is RetCode.ERROR
    assert (r.RetMsg, r.RetData) == ("keep", [7])
    r.reload('{"RetCode": 0, "RetMsg": null, "RetData": null, "Other": 1}')
    assert r.RetCode is RetCode.OK and (r.RetMsg, r.RetData) == ("keep", [7])
    r.reload('{"RetCode": 0, "RetMsg": "new", "RetData": {"x": [1, 2.5]}}')
    assert (r.RetMsg, r.RetData) == ("new", {"x": [1, 2.5]})
    assert (r.name, r.value) == ("OK", 0)
    assert str(r) == "{'x': [1, 2.5]}"


def test_maps_read_from_the_core_keep_their_keys_and_order():
    # Field names are reused from result to result; long and many distinct keys read as well.
    keys = ["pdet", "", "é\u20ac", "k" * 41, *(f"key{i}" for i in range(2100))]
    data = {"nested": [{"pdet": 1, "power": {"V": 2}}], **{k: i for i, k in enumerate(keys)}}
    for _ in range(2):
        r = RetType()
        r.reload(json.dumps({"RetCode": 0, "RetData": data}))
        got = r.RetData
        assert got == data and list(got) == list(data)
        assert list(got["nested"][0]["power"]) == ["V"]


def test_reload_keeps_construction_name_and_value():
    r = RetType(RetCode.ERROR, "x")
    r.reload('{"RetCode": 0}')
    assert str(r) == "[RetType] OK"
    assert (r.name, r.value) == ("ERROR", RetCode.ERROR.value)


@pytest.mark.parametrize(
    "text, error",
    [
        ("not json", json.JSONDecodeError),
        ("", json.JSONDecodeError),
        ("[1, 2]", Exception),
        ('{"RetMsg": "x"}', Exception),
        ('{"RetCode": null, "RetMsg": "x"}', ValueError),
        ('{"RetCode": 253, "RetMsg": "x"}', ValueError),
    ],
)
def test_reload_failures_raise_and_change_nothing(text, error):
    r = RetType(RetCode.WARNING, "m", [1])
    data = r.RetData
    with pytest.raises(error):
        r.reload(text)
    assert r.RetCode is RetCode.WARNING and r.RetMsg == "m" and r.RetData is data


@pytest.mark.parametrize("bad", [0, 10, "OK", None, 1.0])
def test_construction_needs_a_retcode_member(bad):
    with pytest.raises((AttributeError, ValueError, TypeError)):
        RetType(bad)


def test_enumerations():
    assert [(m.name, m.value) for m in _RspType] == [
        ("RSP_NONE", 0),
        ("RSP_STRING", 1),
        ("RSP_INT", 2),
        ("RSP_BOOL", 3),
        ("RSP_LIST", 4),
    ]
    assert [(m.name, m.value) for m in ScanMode] == [
        ("SCAN_NORMAL", 0),
        ("SCAN_FAST", 1),
        ("SCAN_COMM_SKIP", 2),
    ]
    assert RetCode.OK.value == 0
    assert RetCode(RetCode.ERROR.value) is RetCode.ERROR
    assert RetCode["ERROR_SCAN"] is RetCode.ERROR_SCAN
    with pytest.raises(ValueError):
        RetCode(254)
    assert str(RetCode.OK) == "0"
    values = [m.value for m in RetCode]
    assert len(set(values)) == len(values) and max(values) < 254


def test_dev_interface_flags():
    both = DevInterface.LAN | DevInterface.COMPORT
    assert DevInterface.LAN in both and DevInterface.USB not in both
    assert DevInterface(3) == both
    bits = [m.value for m in DevInterface]
    assert all(b and b & (b - 1) == 0 for b in bits) and len(set(bits)) == 3


def test_module_exports():
    assert commonkit.__all__ == ["RetType", "ScanMode", "VER"]
    from quelvor.QRNPublic import RetCode as public_code

    assert public_code is commonkit.RetCode
    ns = {}
    exec("from quelvor.commonkit import *", ns)
    assert {"RetType", "ScanMode", "VER"} <= set(ns) and "_Utils" not in ns


def test_reload_of_too_deeply_nested_json_raises_instead_of_crashing():
    r = RetType(RetCode.OK, "m", [1])
    deep = '{"RetCode": 10, "RetData": ' + "[" * 200000 + "]" * 200000 + "}"
    with pytest.raises(RecursionError):
        r.reload(deep)
    assert r.RetCode is RetCode.OK and r.RetData == [1]
    nested = "[" * 500 + "]" * 500
    r.reload('{"RetCode": 0, "RetData": %s}' % nested)
    assert r.RetData == json.loads(nested)


def test_fields_of_subclasses_and_of_unconstructed_results():
    class Sub(RetType):
        pass

    class Bare(RetType):
        def __init__(self):  # never constructs the result
            pass

    s = Sub(RetCode.ERROR, "m", [1])
    assert (s.RetCode, s.RetMsg, s.RetData) == (RetCode.ERROR, "m", [1])
    s.RetCode, s.RetMsg, s.RetData = RetCode.OK, None, "d"
    assert (s.RetCode, s.RetMsg, s.RetData) == (RetCode.OK, None, "d")
    with pytest.raises(ValueError):
        s.RetCode = 12345
    assert s.RetCode is RetCode.OK
    field = RetType.__dict__["RetData"]
    assert field.__get__(s, Sub) == "d" and field.__get__(None, Sub) is None
    for name in ("RetCode", "RetMsg", "RetData"):
        with pytest.raises(AttributeError, match="__delete__"):
            delattr(s, name)
        never_built = f"{Bare.__qualname__}.__init__() did not call RetType.__init__()"
        for use in (lambda: getattr(Bare(), name), lambda: setattr(Bare(), name, None)):
            with pytest.raises(RuntimeError) as e:
                use()
            assert str(e.value) == never_built
