"""Objects a bound call refuses before anything of the library runs, each case run in a child
interpreter whose standard error is read whole (the binding library's warnings go there):
- a method or accessor of one multi-panel variant given a sibling variant's built object (the
  three share one core type, so nothing but the entry's look tells them apart) is refused in the
  interpreter's descriptor words, whatever the call's arguments; a script's subclass of the
  variant is its instance and is taken;
- the same whatever form the call passes its object in: the keyword `self` (alone or with other
  arguments), functools.partial, `__get__`, super();
- an object not built, anywhere in what a call is given (a list, a tuple, a dict's key or value,
  a set, a frozenset, a deque, their subclasses (whose own Python methods never run), nested at
  any depth, beside a container that holds itself), or written to a result's field, is refused
  with the RuntimeError of an object not built;
- a constructor called again on a built object is refused, the object left as it was, whatever
  form its object comes in."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PRELUDE = textwrap.dedent("""
    import json, logging, random, sys
    from quelvor._native import _testing
    import sim.fuzzing as fz

    # The devices' own log records (the scripted link's odd replies) go to standard output;
    # standard error is left to what the interpreter and the binding library write there.
    logging.basicConfig(stream=sys.stdout)

    _testing.set_time_scale(0.01)

    def make(name):
        return fz.factories()[name](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))

    def outcome(call):
        try:
            r = call()
        except BaseException as e:  # every answer is looked at
            return {"raised": type(e).__name__, "message": str(e)}
        return {"returned": repr(r)[:200]}

    def emit(case, **seen):
        print(json.dumps({"case": case, **seen}), flush=True)
""")


def run_child(script):
    """Runs the prelude and the script in a child interpreter; gives {case: what it saw} and the
    child's standard error."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    outcomes = {}
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            outcomes[record.pop("case")] = record
    return outcomes, done.stderr


CELLS = ["QuinselCellEvb", "QuinselCellElite", "QuinselCellXelt"]


def test_a_sibling_variants_object_is_refused_by_every_method_and_accessor():
    # Every method and accessor a variant declares itself, given each sibling's built object
    # with as many positional arguments as its declaration needs (so that the call's shape is
    # one it takes): the descriptor's refusal, and not one call ran.
    outcomes, stderr = run_child(
        """
        from quelvor.qrndev import quadpanel
        cells = {n: make(n) for n in %r}
        for owner in cells:
            cls = getattr(quadpanel, owner)
            for key, raw in vars(cls).items():
                if isinstance(raw, property):
                    accessors = [(raw.fget, "get"), (raw.fset, "set")]
                elif type(raw).__name__ == "nb_method" and key not in ("__init__", "__setstate__"):
                    accessors = [(raw, "call")]
                else:
                    continue
                for fn, how in accessors:
                    if fn is None:
                        continue
                    for other, obj in cells.items():
                        if isinstance(obj, cls):
                            continue
                        # As many arguments as the declaration needs (None each): the first
                        # count whose call is no refusal of its shape.
                        for more in range(8):
                            out = outcome(lambda: fn(obj, *[None] * more))
                            if not out.get("message", "").startswith(f"{owner}.{key}()"):
                                break
                        emit(f"{owner}.{key} {how} {other}", **out)
        """
        % CELLS
    )
    assert stderr == ""
    assert len(outcomes) > 50
    for case, out in outcomes.items():
        owner, key, _, other = case.replace(".", " ", 1).split(" ")
        assert out == {
            "raised": "TypeError",
            "message": f"descriptor '{key}' for '{owner}' objects doesn't apply to a "
            f"'{other}' object",
        }, case


# (the call on the owner's class, given the sibling's object; the descriptor's words' key)
NAMED = [
    ("QuinselCellXelt", "getCaliTable", "QuinselCellEvb", "(obj)"),
    ("QuinselCellXelt", "getCaliTable", "QuinselCellElite", "(obj)"),
    ("QuinselCellElite", "setBeamAngle", "QuinselCellEvb", "(obj, 0, 0, 0)"),
    ("QuinselCellElite", "switchChannel", "QuinselCellXelt", "(obj)"),
    ("QuinselCellXelt", "getInitStatus", "QuinselCellElite", "(obj)"),
    ("QuinselCellXelt", "getFastParallelMode", "QuinselCellEvb", "(obj)"),
    ("QuinselCellXelt", "_cali_tbl", "QuinselCellEvb", ".fget(obj)"),
    ("QuinselCellXelt", "_supported_freq", "QuinselCellElite", ".fget(obj)"),
    ("QuinselCellXelt", "_cali_tbl_L2", "Tavlo28A", ".fget(obj)"),
    ("QuinselCellXelt", "getCaliTable", "Tavlo28A", "(obj, 1)"),
]


def test_the_named_wrong_calls_and_a_scripts_subclass():
    script = "from quelvor.qrndev import quadpanel\n"
    for owner, key, other, call in NAMED:
        script += (
            f"obj = make({other!r})\n"
            f"emit({owner + '.' + key + ' ' + other!r}, "
            f"**outcome(lambda: quadpanel.{owner}.{key}{call}))\n"
        )
    # A script's subclass of the variant is one of its objects: the call runs (the device's own
    # answer over the scripted link, a result or an error of the device's, never the refusal).
    script += textwrap.dedent("""
        Mine = type("Mine", (quadpanel.QuinselCellXelt,), {})
        xelt = make("QuinselCellXelt")
        sub = Mine("SN2", "127.0.0.2", fz._device_type("QuinselCellXelt"), fz.ScriptLink())
        emit("subclass getInitStatus", **outcome(lambda: quadpanel.QuinselCellXelt.getInitStatus(sub)))
        emit("subclass _supported_freq", **outcome(lambda: quadpanel.QuinselCellXelt._supported_freq.fget(sub)))
        emit("own getInitStatus", **outcome(lambda: quadpanel.QuinselCellXelt.getInitStatus(xelt)))
    """)
    outcomes, stderr = run_child(script)
    assert stderr == ""
    for owner, key, other, _ in NAMED:
        out = outcomes[f"{owner}.{key} {other}"]
        assert out == {
            "raised": "TypeError",
            "message": f"descriptor '{key}' for '{owner}' objects doesn't apply to a "
            f"'{other}' object",
        }, (owner, key, other)
    for case in ("subclass getInitStatus", "subclass _supported_freq", "own getInitStatus"):
        assert "doesn't apply" not in outcomes[case].get("message", ""), outcomes[case]
    assert "returned" in outcomes["subclass _supported_freq"]


def test_a_wrong_shape_with_a_wrong_object_is_refused_for_its_shape_first():
    # The order the library keeps: a def of the declaration refuses the shape first (as on the
    # class, with no object), in the running Python's words for such a def.
    outcomes, stderr = run_child(
        """
        from quelvor.qrndev import quadpanel
        def getInitStatus(self):
            pass
        getInitStatus.__qualname__ = "QuinselCellXelt.getInitStatus"
        evb = make("QuinselCellEvb")
        for case, args, kwargs in [("too many", (evb, 1, 2), {}), ("keyword", (evb,), {"x": 1})]:
            emit(case, got=outcome(lambda: quadpanel.QuinselCellXelt.getInitStatus(*args, **kwargs)),
                 want=outcome(lambda: getInitStatus(*args, **kwargs)))
        """
    )
    assert stderr == ""
    for case in ("too many", "keyword"):
        assert outcomes[case]["got"] == outcomes[case]["want"], case
        assert outcomes[case]["got"]["raised"] == "TypeError"


def test_the_object_as_a_keyword_or_bound_in_any_way_is_looked_at_first():
    # Each form of a call of QuinselCellXelt.getCaliTable given the Evb cell's object (refused in
    # the descriptor's words, nothing sent) and the Xelt cell's own (it runs).
    outcomes, stderr = run_child(
        """
        import functools
        from quelvor.qrndev import quadpanel
        from quelvor.commonkit import VER
        X = quadpanel.QuinselCellXelt
        cells = {"evb": make("QuinselCellEvb"), "xelt": make("QuinselCellXelt")}

        class Mine(X):
            def getCaliTable(self, *args, **kwargs):
                return super().getCaliTable(*args, **kwargs)

        forms = {
            "self=": lambda obj: X.getCaliTable(self=obj),
            "self= with an argument": lambda obj: X.getCaliTable(self=obj, slots=[1, 2]),
            "self= by a text of str's subclass": lambda obj: X.getCaliTable(
                **{type("Key", (str,), {})("self"): obj}),
            "partial, self=": lambda obj: functools.partial(X.getCaliTable, self=obj)(),
            "partial, positional": lambda obj: functools.partial(X.getCaliTable, obj)([1]),
            "__get__": lambda obj: X.getCaliTable.__get__(obj, type(obj))(),
        }
        for name, obj in cells.items():
            for form, call in forms.items():
                emit(f"{form} {name}", **outcome(lambda: call(obj)))
        # super() in a script's override: its own object passes; the interpreter itself refuses
        # an object of another class there.
        mine = Mine("SN3", "127.0.0.2", fz._device_type("QuinselCellXelt"), fz.ScriptLink())
        emit("super() xelt", **outcome(lambda: mine.getCaliTable([1])))
        emit("super() evb", **outcome(lambda: Mine.getCaliTable(cells["evb"])))

        # The keyword given with the object positionally, and no object at all: refused for the
        # shape, as a def of the declaration refuses it.
        def getCaliTable(self, slots=None):
            pass
        getCaliTable.__qualname__ = "QuinselCellXelt.getCaliTable"
        xelt = cells["xelt"]
        for case, args, kwargs in [("twice", (xelt,), {"self": xelt}), ("none", (), {}),
                                   ("unknown keyword", (), {"self": xelt, "x": 1}),
                                   ("unknown keyword, wrong object", (), {"self": cells["evb"], "x": 1})]:
            emit(case, got=outcome(lambda: X.getCaliTable(*args, **kwargs)),
                 want=outcome(lambda: getCaliTable(*args, **kwargs)))

        # A declaration whose self is positional-only refuses the keyword as its def does.
        def ver(self, /):
            pass
        ver.__qualname__ = "VER.ver"
        v = VER("1.2.3")
        emit("positional-only self", got=outcome(lambda: VER.ver.fget(self=v)),
             want=outcome(lambda: ver(self=v)))
        # A constructor given its built object by keyword: refused, the object as it was.
        emit("constructor again by keyword",
             **outcome(lambda: VER.__init__(self=v, ver="2.0.0")), now=str(v))
        """
    )
    assert stderr == ""
    refusal = {
        "raised": "TypeError",
        "message": "descriptor 'getCaliTable' for 'QuinselCellXelt' objects doesn't apply to a "
        "'QuinselCellEvb' object",
    }
    forms = [case[: -len(" evb")] for case in outcomes if case.endswith(" evb")]
    assert len(forms) == 7
    for form in forms:
        if form == "super()":
            assert outcomes[f"{form} evb"]["raised"] == "TypeError", form
            assert "super(type, obj)" in outcomes[f"{form} evb"]["message"], form
        else:
            assert outcomes[f"{form} evb"] == refusal, form
        assert "returned" in outcomes[f"{form} xelt"], (form, outcomes[f"{form} xelt"])
    for case in ("twice", "none", "unknown keyword", "unknown keyword, wrong object"):
        assert outcomes[case]["got"] == outcomes[case]["want"], case
        assert outcomes[case]["got"]["raised"] == "TypeError", case
    assert outcomes["positional-only self"]["got"] == outcomes["positional-only self"]["want"]
    assert outcomes["positional-only self"]["got"]["raised"] == "TypeError"
    assert outcomes["constructor again by keyword"] == {
        "raised": "TypeError",
        "message": "VER.__init__() was already called",
        "now": "v1.2.3",
    }


def test_a_keyword_object_of_another_cell_ends_in_a_type_error_and_the_interpreter_lives():
    outcomes, stderr = run_child(
        """
        from quelvor.qrndev.quadpanel import QuinselCellXelt
        for other in ("QuinselCellEvb", "QuinselCellElite"):
            emit(other, **outcome(lambda: QuinselCellXelt.getCaliTable(self=make(other))))
        emit("alive", **outcome(lambda: 1 + 1))
        """
    )
    assert stderr == ""
    for other in ("QuinselCellEvb", "QuinselCellElite"):
        assert outcomes[other]["raised"] == "TypeError", outcomes[other]
    assert outcomes["alive"] == {"returned": "2"}


# How an object not built is given: in what, to which call.
PLACES = {
    "as the value": "{'a': UNBUILT}",
    "as a key": "{UNBUILT: 'a'}",
    "in a list in a dict": "{'a': ['x', UNBUILT]}",
    "in a tuple in a list": "{'a': [('x', (1, UNBUILT))]}",
    "deep": "{'a': deep(UNBUILT, 100000)}",
    "beside a list that holds itself": "{'a': [looped(), UNBUILT]}",
    "in a dict subclass": "Mapping({'a': UNBUILT})",
    "in a list subclass in a dict": "{'a': Listing([UNBUILT])}",
    "in a deque": "{'a': deque(['x', UNBUILT])}",
    "in a deque subclass": "{'a': [OwnDeque([1, UNBUILT])]}",
    "in a set": "{'a': {1, UNBUILT}}",
    "in a set with keys taken out": "{'a': thinned({UNBUILT})}",
    "in a frozenset": "{'a': frozenset({(1, UNBUILT)})}",
    "in a set subclass": "{'a': OwnSet({UNBUILT})}",
    "in a frozenset subclass": "{'a': [OwnFrozen({2, UNBUILT})]}",
    "in a large set": "{'a': frozenset({*range(300), (1, UNBUILT)})}",
    "in a large deque": "{'a': deque([*range(300), [UNBUILT]])}",
}
# (a set's item must be hashable, and VER takes no hash)
HASHED = {"as a key", "in a set", "in a set with keys taken out", "in a frozenset", "in a set subclass",
          "in a frozenset subclass", "in a large set"}  # fmt: skip


@pytest.mark.parametrize(
    "unbuilt, words",
    [
        ("VER.__new__(VER)", "VER.__init__() was not called"),
        ("RetType.__new__(RetType)", "RetType.__init__() was not called"),
        ("Forgot()", "Forgot.__init__() did not call VER.__init__()"),
    ],
)
def test_an_object_not_built_anywhere_in_the_arguments_is_refused_before_the_call(unbuilt, words):
    script = textwrap.dedent(f"""
        from quelvor.commonkit import VER, RetType
        class Forgot(VER):
            __hash__ = object.__hash__
            def __init__(self):
                pass
        class Mapping(dict):
            pass
        class Listing(list):
            pass
        from collections import deque
        # The subclasses' own Python methods would say so if they ran.
        def ran(self, *args):
            raise AssertionError("a method of the container's class ran")
        class OwnDeque(deque):
            __iter__ = __len__ = __getitem__ = __reversed__ = ran
        class OwnSet(set):
            __iter__ = __len__ = __contains__ = ran
        class OwnFrozen(frozenset):
            __iter__ = __len__ = ran
        def thinned(items):
            s = set(range(100)) | items
            for i in range(100):
                s.discard(i)
            return s
        def deep(inner, depth):
            for _ in range(depth):
                inner = [inner]
            return inner
        def looped():
            a = [1.0, "x"]
            a.append(a)
            return a
        ris = make("RISController")
        UNBUILT = {unbuilt}
    """)
    for place, given in PLACES.items():
        if place in HASHED:
            script += "if type(UNBUILT).__hash__ is not None:\n    "
        script += f"emit({place!r}, **outcome(lambda: ris.setMemoryPatterns({given})))\n"
    # Written to a result's field (a descriptor's slot, no call's door): refused the same way,
    # the field as it was.
    script += textwrap.dedent("""
        r = RetType(data="kept")
        for field in ("RetData", "RetMsg"):
            for case, value in (("", UNBUILT), (" in a list", [UNBUILT]), (" in a set", deque([UNBUILT]))):
                emit(f"{field} ={case}", **outcome(lambda: setattr(r, field, value)),
                     now=repr((r.RetData, r.RetMsg)))
    """)
    # The same calls with nothing unbuilt in them, while one lives: each answers as it would
    # without the watch (the self-holding list and the deep one reach the operation itself).
    script += textwrap.dedent("""
        emit("self-holding, none unbuilt", **outcome(lambda: ris.setMemoryPatterns({"a": looped()})))
        emit("deep, none unbuilt", **outcome(lambda: ris.setMemoryPatterns({"a": deep("x", 100000)})))
        del UNBUILT
        import gc; gc.collect()
        emit("self-holding, watch off", **outcome(lambda: ris.setMemoryPatterns({"a": looped()})))
        emit("deep, watch off", **outcome(lambda: ris.setMemoryPatterns({"a": deep("x", 100000)})))
    """)
    outcomes, stderr = run_child(script)
    assert stderr == ""
    for place in PLACES:
        if place in HASHED and unbuilt.startswith("VER"):
            assert place not in outcomes
            continue
        assert outcomes[place] == {"raised": "RuntimeError", "message": words}, place
    for field in ("RetData", "RetMsg"):
        for case in ("", " in a list", " in a set"):
            assert outcomes[f"{field} ={case}"] == {
                "raised": "RuntimeError",
                "message": words,
                "now": "('kept', None)",
            }, (field, case)
    assert outcomes["self-holding, none unbuilt"] == outcomes["self-holding, watch off"]
    assert outcomes["deep, none unbuilt"] == outcomes["deep, watch off"]
    assert outcomes["self-holding, none unbuilt"].get("raised") != "RuntimeError"


def test_a_constructor_called_again_is_refused_and_the_object_stays():
    outcomes, stderr = run_child(
        """
        from quelvor.commonkit import VER
        v = VER("1.2.3")
        emit("VER again", **outcome(lambda: v.__init__("2.0.0")), now=str(v))
        emit("VER again, wrong shape", **outcome(lambda: v.__init__("2.0.0", 1, 2)), now=str(v))

        class Twice(VER):
            def __init__(self):
                VER.__init__(self, "1.0.0")
                VER.__init__(self, "3.0.0")
        emit("subclass calls its base twice", **outcome(Twice))

        dev = make("Tavlo28A")
        sn = dev.sn
        again = lambda: type(dev).__init__(dev, "SN9", "127.0.0.3", 0, fz.ScriptLink())
        emit("device again", **outcome(again), sn=dev.sn == sn)
        emit("device still works", **outcome(lambda: dev.sn))
        """
    )
    assert stderr == ""
    assert outcomes["VER again"] == {
        "raised": "TypeError",
        "message": "VER.__init__() was already called",
        "now": "v1.2.3",
    }
    assert outcomes["VER again, wrong shape"]["raised"] == "TypeError"
    assert outcomes["VER again, wrong shape"]["now"] == "v1.2.3"
    assert outcomes["subclass calls its base twice"] == {
        "raised": "TypeError",
        "message": "VER.__init__() was already called",
    }
    assert outcomes["device again"]["raised"] == "TypeError"
    assert outcomes["device again"]["message"].endswith(".__init__() was already called")
    assert outcomes["device again"]["sn"] is True
    assert "returned" in outcomes["device still works"]


def test_many_objects_not_built_made_and_gone_in_any_order_are_each_known_until_gone():
    # The known objects are kept in a table that grows, shrinks and closes its gaps as they come
    # and go: every one still alive is refused, every one gone is forgotten, and the watch goes
    # off with the last.
    outcomes, stderr = run_child(
        """
        import gc
        from quelvor._native._testing import door_watched, holds_device
        from quelvor.commonkit import RetType, VER
        rng = random.Random(7)
        alive = [cls.__new__(cls) for cls in rng.choices((RetType, VER), k=3000)]
        for rounds in range(6):
            rng.shuffle(alive)
            del alive[: len(alive) // 2]  # half of them gone
            alive += [VER.__new__(VER) for _ in range(200)]  # and new ones made
            gc.collect()
            refused = sum(outcome(lambda: holds_device(o)).get("raised") == "RuntimeError"
                          for o in alive)
            emit(f"round {rounds}", alive=len(alive), refused=refused)
        # Built in place (a constructor run on one made by __new__): forgotten when next met.
        built = alive.pop()
        type(built).__init__(built)
        emit("built", **outcome(lambda: holds_device([built])))
        # Others, built, pass while some still live; the watch goes off with the last one gone.
        emit("built object passes", **outcome(lambda: holds_device((VER("1.0"), RetType()))))
        del alive
        gc.collect()
        emit("watch", on=door_watched())
        """
    )
    assert stderr == ""
    for rounds in range(6):
        out = outcomes[f"round {rounds}"]
        assert out["refused"] == out["alive"] > 0, (rounds, out)
    assert outcomes["built"] == {"returned": "False"}
    assert outcomes["built object passes"] == {"returned": "False"}
    assert outcomes["watch"] == {"on": False}


# Iterables whose items only their own iteration gives (the call's door cannot read them without
# running it): each is made anew for each call from its items.
ITERABLES = {
    "an iterator": "iter(ITEMS)",
    "a generator": "(x for x in ITEMS)",
    "a map": "map(lambda x: x, ITEMS)",
    "a numpy object array": "as_array(ITEMS)",
    "a list subclass whose __iter__ gives other items": "OtherItems(ITEMS)",
}
# (the call, the clean item it takes; which iterables it takes: a text sequence only sequences)
ITERABLE_CALLS = {
    "update_element theta_phi_deg": ("lambda x: pattern.update_element(28e6, x)", "1.0", None),
    "update_element az_el_deg": (
        "lambda x: pattern.update_element(28e6, az_el_deg=x)", "1.0", None),
    "theta_phi_deg set": ("lambda x: setattr(pattern, 'theta_phi_deg', x)", "1.0", None),
    "StrellDuoFBSPattern()": (
        "lambda x: StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28e6, x)", "1.0", None),
    "rotate_pattern_90 row": ("lambda x: surfacemath.rotate_pattern_90([x, [5, 6]])", "1", None),
    "calc_math element_spacing": ("lambda x: surfacemath.calc_math(config(x))", "1.0", None),
    "_recv_queue set": (
        "lambda x: setattr(scanner, '_recv_queue', x)",
        "'SEED-1,127.0.0.1,1'",
        ("a numpy object array", "a list subclass whose __iter__ gives other items"),
    ),
}  # fmt: skip


@pytest.mark.parametrize(
    "unbuilt, words",
    [
        ("VER.__new__(VER)", "VER.__init__() was not called"),
        ("Forgot()", "Forgot.__init__() did not call VER.__init__()"),
    ],
)
def test_an_object_not_built_taken_out_of_any_iterable_is_refused_as_in_a_list(unbuilt, words):
    # Each item the library takes out of an iterable is looked at as the door looks at a list's:
    # the object itself, or inside a list the iterable gives; with nothing on standard error.
    # The same iterables without it are read as before, while the object lives.
    script = textwrap.dedent(f"""
        import numpy as np
        from quelvor.commonkit import VER
        from quelvor.linkhub import _LANScanner
        from quelvor.qrndev import surfacemath
        from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern

        class Forgot(VER):
            def __init__(self):
                pass

        def as_array(items):
            a = np.empty(len(items), dtype=object)
            for i, x in enumerate(items):
                a[i] = x
            return a

        class OtherItems(list):
            # Holds clean items (what the door reads); its iteration gives the ones asked for.
            def __init__(self, items):
                super().__init__([items[0]] * len(items))
                self.given = items
            def __iter__(self):
                return iter(self.given)

        def config(spacing):
            side = {{"distance": 1.0, "angle": (0.0, 0.0)}}
            return {{"freq_hz": 28e9, "incident": side, "reflection": side,
                     "element_spacing": spacing, "antenna_size": (4, 4), "module_mn": (1, 1),
                     "edge_gap_size": (0, 0, 0, 0)}}

        pattern = StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28e6, (1.0, 2.0))
        scanner = _LANScanner()
        UNBUILT = {unbuilt}
    """)
    for call, (fn, clean, forms) in ITERABLE_CALLS.items():
        for form, make in ITERABLES.items():
            if forms and form not in forms:
                continue
            for case, items in (
                ("", f"[{clean}, UNBUILT]"),
                (" nested", f"[{clean}, [UNBUILT]]"),
                (" clean", f"[{clean}, {clean}]"),
            ):
                given = make.replace("ITEMS", items)
                script += (
                    f"emit({call + ' ' + form + case!r}, **outcome(lambda: ({fn})({given})))\n"
                )
    outcomes, stderr = run_child(script)
    assert stderr == ""
    refusal = {"raised": "RuntimeError", "message": words}
    seen = 0
    for call, (_, _, forms) in ITERABLE_CALLS.items():
        for form in ITERABLES:
            if forms and form not in forms:
                continue
            seen += 1
            assert outcomes[f"{call} {form}"] == refusal, (call, form)
            assert outcomes[f"{call} {form} nested"] == refusal, (call, form)
            clean = outcomes[f"{call} {form} clean"]
            assert clean.get("raised") != "RuntimeError", (call, form, clean)
    assert seen == 32
    # The clean ones did what they do without the watch.
    assert "returned" in outcomes["update_element theta_phi_deg an iterator clean"]
    assert outcomes["rotate_pattern_90 row a generator clean"] == {"returned": "[[1, 6], [1, 5]]"}
    assert "returned" in outcomes["_recv_queue set a numpy object array clean"]


def test_an_iterable_is_read_once_and_no_further_than_the_object_not_built():
    # A one-shot iterable is not read again to look at its items: they are looked at as they
    # are taken, and the reading ends at the refusal; what the call keeps is as it was.
    outcomes, stderr = run_child(
        """
        from quelvor.commonkit import VER, _Utils
        from quelvor.linkhub import _LANScanner
        from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern
        UNBUILT = VER.__new__(VER)
        taken = []
        def counted(items):
            for x in items:
                taken.append(x)
                yield x

        pattern = StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28e6, (1.0, 2.0))
        emit("angle", **outcome(lambda: pattern.update_element(28e6, counted([3.0, UNBUILT, 4.0]))),
             taken=len(taken), kept=repr(pattern.theta_phi_deg))

        class Iterated(list):
            # A sequence whose iteration is counted, and gives the object not built.
            iterations = 0
            def __iter__(self):
                Iterated.iterations += 1
                return counted(["SEED-1,127.0.0.1,1", UNBUILT, "SEED-2,127.0.0.1,1"])
        taken.clear()
        scanner = _LANScanner()
        scanner._recv_queue = ["kept"]
        emit("text sequence", **outcome(lambda: setattr(scanner, "_recv_queue", Iterated(["x"]))),
             iterations=Iterated.iterations, kept=scanner._recv_queue)

        # A mapping whose own items() gives the object (read by the size's walk of a dict).
        class Items(dict):
            def items(self):
                return counted([("a", 1), ("b", UNBUILT)])
        taken.clear()
        emit("items()", **outcome(lambda: _Utils._get_deep_size(Items(a=1))), taken=len(taken))
        """
    )
    assert stderr == ""
    refusal = {"raised": "RuntimeError", "message": "VER.__init__() was not called"}
    assert outcomes["angle"] == {**refusal, "taken": 2, "kept": "ThetaPhiAngle(theta=1.0, phi=2.0)"}
    assert outcomes["text sequence"] == {**refusal, "iterations": 1, "kept": ["kept"]}
    assert outcomes["items()"] == {**refusal, "taken": 2}
