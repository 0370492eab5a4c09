"""Every public class and operation of every module carries a docstring: the names a script sees
(module functions, classes, and the methods of those classes, inherited ones included where they
come from the package), so that help() describes each of them. The test lists every one that
lacks a docstring."""

import ast
import importlib
import inspect
import re

import pytest

MODULES = [
    "quelvor.commonkit",
    "quelvor.linkhub",
    "quelvor.frontdesk",
    "quelvor.fwflash",
    "quelvor.gateload",
    "quelvor.QRNPublic",
    "quelvor.QRNLogging",
    "quelvor.db.recordclient",
    "quelvor.qrndev.device",
    "quelvor.qrndev.calibstore",
    "quelvor.qrndev.arraybase",
    "quelvor.qrndev.arraycard",
    "quelvor.qrndev.arraymini",
    "quelvor.qrndev.arraysingle",
    "quelvor.qrndev.quadpanel",
    "quelvor.qrndev.modules.steershapes",
    "quelvor.qrndev.steerbank",
    "quelvor.qrndev.quicksteer",
    "quelvor.qrndev.arraydual",
    "quelvor.qrndev.constants",
    "quelvor.qrndev.freqshift",
    "quelvor.qrndev.freqmodule",
    "quelvor.qrndev.freqcase",
    "quelvor.qrndev.freqblock",
    "quelvor.qrndev.surfacemath",
    "quelvor.qrndev.surfacectl",
    "quelvor.qrndev.powerprobe",
]


# Classes that by design carry no documentation text of their own: the surface controller's bench
# variant is documented by RISController, its base (its __doc__ is None, and a test holds it so).
NO_OWN_DOC = {"quelvor.qrndev.surfacectl.RISRdtool"}


def public(name):
    return not name.startswith("_")


def ours(obj):
    """Whether an object is defined by the package (not by Python or the standard library)."""
    return (getattr(obj, "__module__", None) or "").startswith("quelvor")


def documented(obj):
    obj = getattr(obj, "__wrapped__", obj)  # a decorated operation: the operation's own
    signatures = getattr(obj, "__nb_signature__", None)
    if signatures is not None:
        # A bound operation: its __doc__ shows the signature even without a docstring; the
        # docstring of each overload is the second field.
        return all(isinstance(doc, str) and doc.strip() for _, doc, *_ in signatures)
    doc = getattr(obj, "__doc__", None)
    return isinstance(doc, str) and bool(doc.strip())


def operations(cls):
    """The public operations a script sees on a class, by the class of the package that defines
    each: methods, static and class methods (fields and enumeration members are no operations)."""
    for name in dir(cls):
        if not public(name):
            continue
        owner = next((k for k in cls.__mro__ if name in vars(k)), None)
        if owner is None or not ours(owner):
            continue
        raw = vars(owner)[name]
        if isinstance(raw, (staticmethod, classmethod)):
            raw = raw.__func__
        if isinstance(raw, (property, type)) or not callable(raw):
            continue
        if isinstance(raw, owner) or (
            inspect.isclass(owner)
            and issubclass(owner, Exception)
            and name in ("args", "with_traceback", "add_note")
        ):
            continue  # an enumeration member, an exception's own fields
        yield owner, name, raw


def inventory():
    """(kind, qualified name, documented) of every public class and operation."""
    seen = set()
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        names = [n for n in vars(module) if public(n)]
        for name in names:
            obj = getattr(module, name)
            if inspect.isclass(obj):
                if not ours(obj) or id(obj) in seen:
                    continue
                seen.add(id(obj))
                qualified = f"{obj.__module__}.{obj.__qualname__}"
                yield "class", qualified, qualified in NO_OWN_DOC or documented(obj)
                for owner, op, raw in operations(obj):
                    key = (id(owner), op)
                    if key in seen:
                        continue
                    seen.add(key)
                    yield "method", f"{owner.__module__}.{owner.__qualname__}.{op}", documented(raw)
            elif callable(obj) and ours(obj) and id(obj) not in seen:
                seen.add(id(obj))
                yield "function", f"{module_name}.{name}", documented(obj)


def test_the_inventory_covers_every_module():
    found = list(inventory())
    modules = {name.rsplit(".", 2)[0] for _, name, _ in found}
    classes = {name for kind, name, _ in found if kind == "class"}
    # A few names that must be among them, across the families and the services.
    for expected in (
        "quelvor.frontdesk.FrontDesk",
        "quelvor.qrndev.arraybase.Strell",
        "quelvor.qrndev.surfacectl.RISController",
        "quelvor.qrndev.powerprobe.PD",
        "quelvor.commonkit.RetType",
    ):
        assert expected in classes
    assert any(name.endswith("Strell.setBeamAngle") for _, name, _ in found)
    assert len(modules) > 10


@pytest.mark.parametrize("kind", ["class", "method", "function"])
def test_every_public_name_has_a_docstring(kind):
    missing = sorted(name for k, name, ok in inventory() if k == kind and not ok)
    assert not missing, f"{len(missing)} public {kind}(s) without a docstring:\n" + "\n".join(
        missing
    )


def shown_signatures(op):
    """The signatures help() shows for an operation, as (name, [(parameter, annotation text or
    None)]) per overload: a bound function's from its declared signatures (a decorated one's from
    the function it wraps), any other callable's from inspect."""
    target = op
    while not hasattr(target, "__nb_signature__") and hasattr(target, "__wrapped__"):
        target = target.__wrapped__
    declared = getattr(target, "__nb_signature__", None)
    if declared is None:
        sig = inspect.signature(op)
        params = [
            (p.name, None if p.annotation is p.empty else inspect.formatannotation(p.annotation))
            for p in sig.parameters.values()
            if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
        ]
        return [(getattr(op, "__name__", None), params)]
    shown = []
    for text, *_ in declared:
        text = re.sub(r"= <[^<>\n]*>", "= ...", text)  # a default shown by its repr
        func = ast.parse(text + ": ...").body[0]
        args = func.args.posonlyargs + func.args.args + func.args.kwonlyargs
        params = [(a.arg, a.annotation and ast.unparse(a.annotation)) for a in args]
        shown.append((func.name, params))
    return shown


def untyped(op, name, is_method):
    """What help() of an operation gets wrong: another name, a parameter without a type, or with
    the type a binding shows for an argument it takes untyped ("object | None"; a parameter that
    takes any value is declared "object")."""
    problems = []
    if getattr(op, "__name__", None) != name:
        problems.append(f"named {getattr(op, '__name__', None)!r}")
    for shown, params in shown_signatures(op):
        if shown != name:
            problems.append(f"signature of {shown!r}")
        if is_method and params and params[0][0] in ("self", "cls"):
            params = params[1:]
        for param, annotation in params:
            if annotation is None or annotation == "object | None":
                problems.append(f"{param}: {annotation}")
    return problems


def test_every_public_operations_help_shows_its_name_and_typed_parameters():
    found, wrong = 0, []
    seen = set()
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for cls in [v for n, v in vars(module).items() if public(n) and inspect.isclass(v)]:
            if not ours(cls):
                continue
            for owner, name, raw in operations(cls):
                if (id(owner), name) in seen:
                    continue
                seen.add((id(owner), name))
                found += 1
                problems = untyped(getattr(owner, name), name, not isinstance(raw, staticmethod))
                if problems:
                    wrong.append(f"{owner.__module__}.{owner.__qualname__}.{name}: {problems}")
    assert found > 250
    assert not wrong, "\n".join(wrong)


def test_the_check_of_help_finds_a_wrong_name_and_untyped_parameters():
    def shown(self, mode, slots: list[int] = [1]) -> None:  # noqa: B006
        """The operation."""

    assert untyped(shown, "shown", True) == ["mode: None"]
    assert untyped(shown, "other", True) == ["named 'shown'", "signature of 'shown'", "mode: None"]
    from quelvor.qrndev.quadpanel import QuinselCellXelt

    assert untyped(QuinselCellXelt.setRFMode, "setRFMode", True) == []
    assert untyped(QuinselCellXelt._setRefConfig, "_setRefConfig", True) == [
        "source: object | None"
    ]
