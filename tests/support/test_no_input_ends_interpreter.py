"""Inputs that once ended the interpreter, each run in a child interpreter of its own (with the
debug allocator, which overwrites freed memory, so that an item read after it was freed shows at
once): a list emptied while the library reads it (by an item's __float__, __index__ or __str__,
a row's __iter__, a slot's __str__), a list that holds itself and one nested a million levels
deep, a check that needs a table before one is loaded, an argument that is no list, a lone
surrogate as a name or folder, counts of 0 and -1, and a script's override or connection that
answers None. Each call must end with a Python exception or a result, never a signal, and the
answer is the one a script can act on."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from quelvor.commonkit import RetType
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.calibstore import AAKitTableManager
from sim.fuzzing import READ_HOOKS

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PRELUDE = textwrap.dedent("""
    import json, random
    from quelvor._native import _testing
    from quelvor.commonkit import _Utils
    import sim.fuzzing as fz
    from sim.fuzzing import list_emptied_by, rows_emptied_by, row_list_emptied_by, self_list, nested

    _testing.set_time_scale(0.01)
    _Utils._initRoot(".", "files", "log")

    def make(name, hostile=0.0):
        return fz.factories()[name](fz.ScriptLink(), fz.Answers(random.Random(0), hostile))

    def case(name, call, **seen):
        print(json.dumps({"case": name, "started": True}), flush=True)
        try:
            r = call()
        except BaseException as e:
            out = {"raised": type(e).__name__, "message": str(e)[:300]}
        else:
            code = getattr(r, "RetCode", None)
            out = {"code": getattr(code, "name", None), "message": getattr(r, "RetMsg", None),
                   "value": repr(r)[:300]}
        out.update({k: v() for k, v in seen.items()})
        print(json.dumps({"case": name, **out}), flush=True)
""")

# What a call may end with besides a result: Python's own kinds. RuntimeError, SystemError and
# MemoryError would be the C++ layer's failures showing through.
PYTHON_KINDS = {"TypeError", "ValueError", "IndexError", "KeyError", "AttributeError",
                "RecursionError", "UnicodeEncodeError", "OverflowError"}  # fmt: skip


def run_child(script, tmp_path):
    """Runs PRELUDE + script in a child interpreter; gives {case: outcome}. A child that ends
    by a signal (or fails) fails the test, naming the case it was in."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    env["PYTHONMALLOC"] = "debug"
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=env,
        cwd=tmp_path,
        timeout=300,
    )
    outcomes, current = {}, None
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            current = record.pop("case")
            if not record.pop("started", False):
                outcomes[current] = record
    assert done.returncode == 0, (
        f"the child ended with {done.returncode} in case {current!r}:\n{done.stderr[-3000:]}"
    )
    return outcomes


def assert_sound(outcomes):
    """Every call ended with a result or with an exception of Python's own kinds."""
    for name, out in outcomes.items():
        if "raised" in out:
            assert out["raised"] in PYTHON_KINDS, (name, out)


BOXES = ["Strell", "Tavlo28A", "Tavlo39A", "StrellLite28A", "StrellOne26A", "QuinselCell",
         "QuinselCellEvb", "QuinselCellElite", "QuinselCellXelt"]  # fmt: skip


@pytest.mark.parametrize("box", BOXES)
def test_set_ic_channel_gain_reads_a_list_its_gains_empty(box, tmp_path):
    outcomes = run_child(
        f"""
        dev = make({box!r})
        fd = make("FrontDesk[Strell]")
        fd._FrontDesk__deviceList["SN1"] = dev
        for hook in ("__float__", "__index__", "__str__"):
            gains = list_emptied_by(hook, only=True)
            case(f"{{hook}} one board", lambda: dev.setIcChannelGain(1, gains),
                 emptied=lambda: gains == [])
            rows = rows_emptied_by(hook, only=True)
            case(f"{{hook}} all boards", lambda: dev.setIcChannelGain(0, rows),
                 emptied=lambda: rows == [])
            common = list_emptied_by(hook, only=True)
            case(f"{{hook}} common gains", lambda: dev.setIcChannelGain(0, [[1.0] * 16], common))
            served = list_emptied_by(hook, only=True)
            case(f"{{hook}} through the service",
                 lambda: fd.setIcChannelGain("SN1", 1, served), emptied=lambda: served == [])
        """,
        tmp_path,
    )
    assert_sound(outcomes)
    # The numbers' own conversions ran (and emptied the lists) while the lists were read.
    for hook in ("__float__", "__index__"):
        for shape in ("one board", "all boards", "through the service"):
            assert outcomes[f"{hook} {shape}"]["emptied"], (hook, shape)
    # A text is no gain: refused as the interface refuses it.
    assert outcomes["__str__ one board"]["raised"] == "TypeError"


def test_gains_read_while_their_list_empties_are_the_gains_given(tmp_path):
    # A box on its simulator with an RF mode and tables: the gains the box takes are those the
    # list held when the reading began, the emptying item's own answer (1.0) among them.
    outcomes = run_child(
        """
        dev = fz.factories()["Strell@sim"](None, fz.Answers(random.Random(0), 0.0))
        for hook in ("__float__", "__index__"):
            gains = [5.0, 5.0, 5.0, 5.0]
            gains[1] = fz.emptying_item(hook, gains, only=True)
            case(hook, lambda: dev.setIcChannelGain(1, gains),
                 stored=lambda: dev.getBeamGainList().RetData, emptied=lambda: gains == [])
        """,
        tmp_path,
    )
    for hook in ("__float__", "__index__"):
        assert outcomes[hook]["code"] == "OK", outcomes[hook]
        assert outcomes[hook]["stored"] == [[5.0, 1.0, 5.0, 5.0]]
        assert outcomes[hook]["emptied"]


def test_the_gain_checks_and_the_tc_store_read_lists_that_empty(tmp_path):
    outcomes = run_child(
        """
        from quelvor.QRNPublic import RFMode
        dev = make("Tavlo28A")
        for hook in ("__float__", "__index__"):
            case(f"checkIcChannelGain {hook}",
                 lambda: dev._checkIcChannelGain(RFMode.TX, 0, list_emptied_by(hook, only=True)))
            case(f"checkELEDR {hook}",
                 lambda: dev._Strell__checkELEDR(7.0, list_emptied_by(hook, only=True)))
        values = list_emptied_by("__index__", size=4, at=1, value=5, only=True)
        case("constructDefaultTC", lambda: dev._constructDefaultTC(values),
             stored=lambda: dev._TC_config_defalut[-1])
        """,
        tmp_path,
    )
    assert_sound(outcomes)
    for hook in ("__float__", "__index__"):
        # Sixteen equal gains (the emptying item's 1.0 among them) spread over nothing.
        assert outcomes[f"checkELEDR {hook}"]["code"] == "OK"
    # The IC positions of the chain it adds hold the four values as they were read.
    assert outcomes["constructDefaultTC"]["stored"] == [[5, 1, 5, 5]]


SLOT_OPERATIONS = {
    "getRFMode": "dev.getRFMode(slots)",
    "setRFMode": "dev.setRFMode(CellRFMode.TX, slots)",
    "getCaliTable": "dev.getCaliTable(slots)",
    "setBeamAngle": "dev.setBeamAngle(0, 0, 0, CellRFMode.TX, POLARIZATION.HORIZON, slots)",
    "setAmpAttenuation": "dev.setAmpAttenuation(CellRFMode.TX, POLARIZATION.HORIZON, 15, 15, slots)",
    "setUdAttenuation": "dev.setUdAttenuation(CellRFMode.TX, POLARIZATION.HORIZON, 15, slots)",
    "disableSlot": "dev.disableSlot(True, CellRFMode.TX, POLARIZATION.HORIZON, slots)",
}


def test_slot_operations_read_a_slot_list_its_slots_empty(tmp_path):
    calls = "\n".join(
        f"slots = list_emptied_by('__str__', size=4, at=1, value=2, only=True)\n"
        f"case({name!r}, lambda: {call}, emptied=lambda: slots == [])"
        for name, call in SLOT_OPERATIONS.items()
    )
    outcomes = run_child(
        "from quelvor.QRNPublic import CellRFMode, POLARIZATION\n"
        "dev = make('QuinselCellXelt')\n" + calls,
        tmp_path,
    )
    assert_sound(outcomes)
    for name in SLOT_OPERATIONS:
        assert outcomes[name]["emptied"], name  # the slot's __str__ ran while the list was read


@pytest.mark.parametrize("hook", ["__iter__", "__len__", "__getitem__"])
def test_a_pattern_turned_while_a_row_empties_it_is_the_pattern_given(hook, tmp_path):
    outcomes = run_child(
        f"""
        from quelvor.qrndev.surfacemath import rotate_pattern_90
        pattern = row_list_emptied_by({hook!r}, rows=3, size=4)
        for r, row in enumerate(pattern):
            row[:] = [10 * r + c for c in range(4)]
        expected = rotate_pattern_90([list.copy(row) for row in list.copy(pattern)])
        case("turned", lambda: rotate_pattern_90(pattern), expected=lambda: expected)
        """,
        tmp_path,
    )
    turned = outcomes["turned"]
    assert turned.get("raised") is None, turned
    assert turned["value"] == repr(turned["expected"])


def test_a_module_selection_that_holds_itself_or_nests_a_million_deep(tmp_path):
    outcomes = run_child(
        """
        dev = make("RISController")
        fd = make("FrontDesk[RISController]")
        fd._FrontDesk__deviceList["SN1"] = dev
        deep = nested(10**6)
        case("itself", lambda: dev.getRISPattern(self_list()))
        case("a million deep", lambda: dev.getRISPattern(deep))
        case("flattened itself", lambda: dev._RISController__traverse_list(self_list()))
        case("itself, served", lambda: fd.getRISPattern("SN1", self_list()))
        case("a million deep, served", lambda: fd.getRISPattern("SN1", deep))
        case("nested a little", lambda: dev._RISController__traverse_list([[3, [1]], 2]))
        """,
        tmp_path,
    )
    assert_sound(outcomes)
    for name in ("itself", "a million deep", "flattened itself"):
        assert outcomes[name]["raised"] == "RecursionError", outcomes[name]
    assert outcomes["nested a little"]["value"] == "[1, 2, 3]"


def test_a_shared_map_given_a_map_that_holds_itself(tmp_path):
    outcomes = run_child(
        """
        from sim.fuzzing import self_dict
        dev = fz.factories()["Sorvu@sim"](None, fz.Answers(random.Random(0), 0.0))
        case("itself", lambda: dev._ud_limit_dict.__setitem__("x", self_dict()))
        case("a million deep", lambda: dev._ud_limit_dict.__setitem__("y", nested(10**6)))
        case("a list of itself", lambda: dev._ud_limit_dict.__setitem__("z", self_list()))
        """,
        tmp_path,
    )
    for name in ("itself", "a million deep", "a list of itself"):
        assert outcomes[name]["raised"] == "RecursionError", outcomes[name]


def test_the_common_gain_check_before_a_table_is_loaded(tmp_path):
    outcomes = run_child(
        """
        from quelvor.qrndev.arraybase import Strell
        for name in ("Strell", "QuinselCellXelt"):
            dev = make(name)
            case(name, lambda: dev._checkCommonGain(0, 1, 1.0))
        """,
        tmp_path,
    )
    for name in ("Strell", "QuinselCellXelt"):
        assert outcomes[name]["code"] == "ERROR_BF_GAIN", outcomes[name]
    assert outcomes["Strell"]["message"] == "Board_2: no calibration table"


def test_the_calculator_command_line_given_no_list(tmp_path):
    outcomes = run_child(
        """
        from quelvor.qrndev.surfacemath import _main
        case("True", lambda: _main(True))
        case("a dict", lambda: _main({"a": 1}))
        case("a number in the list", lambda: _main(["prog", 5]))
        """,
        tmp_path,
    )
    assert outcomes["True"] == {
        "raised": "TypeError",
        "message": "_main() argument 'argv' must be list, not bool",
    }
    assert outcomes["a dict"]["raised"] == "TypeError"
    assert outcomes["a number in the list"]["raised"] == "TypeError"


SURROGATE_NAMES = {
    "kit name": "make('Tavlo28A').selectAAKit('\\ud800')",
    "kit name of a cell": "make('QuinselCellXelt').selectAAKit('a\\udcffb')",
    "kit to delete": "make('AAKitTableManager').deleteAAKitInfo('\\ud800')",
    "kit folder": "AAKitTableManager(9, 16, '\\ud800')",
    "serial number": "UDDeltaFreqTableManager('\\ud800')",
    "service folder": "make('FrontDesk[Strell]')._createDirectory('\\ud800')",
    "gateway": "make('RISController').setGateway('\\ud800')",
}


def test_a_lone_surrogate_as_a_name_or_folder(tmp_path):
    outcomes = run_child(
        "from quelvor.qrndev.calibstore import AAKitTableManager, UDDeltaFreqTableManager\n"
        + "\n".join(f"case({n!r}, lambda: {call})" for n, call in SURROGATE_NAMES.items()),
        tmp_path,
    )
    for name in SURROGATE_NAMES:
        assert outcomes[name]["raised"] == "UnicodeEncodeError", (name, outcomes[name])
        assert "surrogates not allowed" in outcomes[name]["message"]


@pytest.mark.parametrize("count", [0, -1])
@pytest.mark.parametrize("field", ["_chain_ic_map", "_num_ic_per_board", "_num_channel_per_ic"])
def test_a_stored_count_of_zero_or_less(field, count, tmp_path):
    value = [count] if field == "_chain_ic_map" else count
    outcomes = run_child(
        f"""
        from quelvor.QRNPublic import RFMode
        dev = fz.factories()["Strell@sim"](None, fz.Answers(random.Random(0), 0.0))
        dev.{field} = {value!r}
        case("one board", lambda: dev.setIcChannelGain(1, [5.0] * 4))
        case("all boards", lambda: dev.setIcChannelGain(0, [[5.0] * 4]))
        case("all channels", lambda: dev.setChannelGainPhase(0, [5.0] * 4, [0] * 4))
        case("steering", lambda: dev.setBeamAngle(10, 10, 0))
        case("start-up", lambda: dev._instanceInit())
        """,
        tmp_path,
    )
    assert_sound(outcomes)
    one = outcomes["one board"]
    assert one["code"] == "ERROR_BF_GAIN", one
    assert str(count) in one["message"], one  # the message names the count
    for out in outcomes.values():
        assert "std::" not in str(out.get("message")), out


def test_a_script_override_or_connection_that_answers_none(tmp_path):
    outcomes = run_child(
        """
        from quelvor.linkhub import DevConnection
        from quelvor.qrndev.arraycard import Tavlo28A
        from quelvor.qrndev.freqblock import Sorvu

        class NoMode(Tavlo28A):
            def getRFMode(self):
                return None

        class NoVersion(Sorvu):
            def queryHWVer(self):
                return None

        class Silent(DevConnection):
            def initConnection(self): return True
            def getConnAvailable(self): return True
            def setConnTimeout(self, timeout=None): pass
            def closeConnection(self): return True
            def sendCmd(self, cmd, rspType=None, user_delay=0): return None

        dev = NoMode("SN1", "127.0.0.2", 9, fz.ScriptLink())
        case("getRFMode", lambda: dev.setBeamAngle(1, 1, 1))
        case("queryHWVer", lambda: NoVersion("SN1", "127.0.0.2", 22, fz.ScriptLink()))
        case("sendCmd", lambda: Tavlo28A("SN1", "127.0.0.2", 9, Silent())._sendCMD("X"))
        """,
        tmp_path,
    )
    assert outcomes["getRFMode"] == {
        "raised": "TypeError",
        "message": "getRFMode() must return a RetType, not NoneType",
    }
    assert outcomes["queryHWVer"] == {
        "raised": "TypeError",
        "message": "queryHWVer() must return a RetType, not NoneType",
    }
    assert outcomes["sendCmd"]["code"] == "ERROR"
    assert outcomes["sendCmd"]["message"] == "not a result: None"


@pytest.mark.parametrize("hook", READ_HOOKS)
def test_the_fuzz_items_empty_the_list_they_are_read_from(hook):
    # The pass and the cases above rest on this: each hook empties its list when it runs.
    import operator

    from sim.fuzzing import emptying_item

    run = {
        "__float__": float, "__index__": operator.index, "__str__": str, "__iter__": iter,
        "__eq__": lambda x: x == 0, "__len__": len, "__getitem__": lambda x: x[0],
    }[hook]  # fmt: skip
    for only in (False, True):
        items = [1.0, 2.0, 3.0]
        items.insert(1, emptying_item(hook, items, only=only))
        run(items[1])
        assert items == []


def test_a_member_whose_value_is_no_integer_is_kept_as_it_is():
    # The table module's field enumeration keeps its version text among its members: a result
    # holds such a member as the object it is (it was refused as "std::bad_cast").
    from quelvor.commonkit import RetType
    from quelvor.qrndev.calibstore import BTField

    r = RetType(data=[BTField._version, BTField.SN])
    assert r.RetData == [BTField._version, BTField.SN]
    assert r.RetData[0] is BTField._version


# Objects whose underscore fields a script can set, started up where a simulator serves them.
SPOILED = ["Strell@sim", "Tavlo28A+tables", "StrellLite28A+tables", "QuinselCellElite",
           "QuinselCellEvb", "QuinselCellXelt+tables", "StrellDuo", "Wendle", "PD",
           "RISController"]  # fmt: skip


@pytest.mark.timeout(600)
@pytest.mark.parametrize("name", SPOILED)
def test_a_spoiled_field_gives_errors_in_a_scripts_words(name, tmp_path):
    # Each settable underscore field gets each spoiled value of its kind (fuzzing.corrupted: a
    # chain map with an extra chain, counts of -1, 0 and beyond, None, ...); then every public
    # operation runs with plain arguments. Whatever it raises or answers names the operation or
    # the argument in Python's words, never a C++ library or binding name.
    outcomes = run_child(
        f"""
        import logging
        logging.disable(logging.CRITICAL)
        rng = random.Random(0)
        dev = make({name!r})
        ops = [a for a in fz._callable_attrs(type(dev), False) if not a.startswith("_")]
        texts = []
        def seen(text):
            if any(w in text for w in fz.CPP_WORDS + ("nanobind", "nb_type")):
                texts.append(text[:300])
        calls = 0
        for attr in [a for a in fz._settable_attrs(dev) if a.startswith("_")]:
            try:
                kept = getattr(dev, attr)
            except Exception:
                continue
            for value in fz.corrupted(kept):
                try:
                    setattr(dev, attr, value)
                except Exception as e:
                    seen(f"{{attr}} = {{value!r:.40}}: {{type(e).__name__}}: {{e}}")
                    continue
                for op in ops:
                    calls += 1
                    try:
                        r = fz.plain_call(dev, op, rng)
                    except Exception as e:
                        seen(f"{{attr}} = {{value!r:.40}}, {{op}}: {{type(e).__name__}}: {{e}}")
                    else:
                        seen(f"{{attr}} = {{value!r:.40}}, {{op}}: {{getattr(r, 'RetMsg', '')}}")
                try:
                    setattr(dev, attr, kept)
                except Exception:
                    pass
        case("sweep", lambda: None, texts=lambda: texts, calls=lambda: calls)
        """,
        tmp_path,
    )
    sweep = outcomes["sweep"]
    assert sweep["calls"] >= 20, sweep
    assert sweep["texts"] == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: _TCPConn("127.0.0.9").setConnTimeout(c), "'type' object cannot be interpreted"),
        (
            lambda c: RetType().reload(c),
            "the JSON object must be str, bytes or bytearray, not type",
        ),
        (lambda c: RetType(data=c).toJson(), "Object of type type is not JSON serializable"),
    ],
)
def test_a_library_class_given_as_a_value_is_named_a_type(call, message):
    # The class's own metaclass is the binding's: a refusal names it as Python names a class.
    with pytest.raises(TypeError) as e:
        call(Strell)
    assert str(e.value).startswith(message) and "nb_type" not in str(e.value)


@pytest.mark.parametrize(
    "given, named",
    [
        (lambda: Strell, "type"),
        (lambda: Strell.setBeamAngle, "builtin_function_or_method"),
        (lambda: RetType().toJson, "method"),
    ],
    ids=["class", "function", "bound method"],
)
@pytest.mark.parametrize(
    "call",
    [
        lambda x: _TCPConn(x),  # a constructor
        lambda x: AAKitTableManager(9, 16, "kits").computeAAKitFullName(x),  # a method
    ],
    ids=["constructor", "method"],
)
def test_the_binding_refusal_names_library_objects_as_python_does(call, given, named):
    """The binding's own refusal of an argument's type lists the types it was called with: a
    library class, function or bound method is named there as Python names it. (A call of the
    wrong shape is refused in Python's words, which list no types: tests/support/test_call_words.py.)"""
    with pytest.raises(TypeError) as e:
        call(given())
    text = str(e.value)
    invoked = text.split("Invoked with types: ")[1].split(", ")
    assert named in invoked and "nanobind" not in text and e.value.__traceback__ is not None
