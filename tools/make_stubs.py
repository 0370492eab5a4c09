"""Writes typed stubs (.pyi) of the package's modules from the built extension, with nanobind's
stub generator: one stub per module of quelvor._native (the public name of each is the thin
module that scripts import, so quelvor/commonkit.pyi describes quelvor.commonkit), and the
py.typed marker. The build runs it after linking the extension; scripts/update_stubs.sh runs it
to refresh the checked-in references that the test suite compares the built stubs with.

An operation's parameter and result types come from its binding (nb::sig). An operation a class
holds as a wrapped bound function (the table operations a device forwards, wrapped once or more)
is declared with the wrapped function's signature, and one it holds as a callable object with the
signature its binding declared (__signature__), and the call of a class that declares its
objects' call (a device's command entry, a box's entry) with the signature the class declares; a
method a class defines in C (a method descriptor) with its signature line and docstring.
The few objects that are none of these (the result's fields, module constants) take their
declarations from tools/stub_patterns.txt, nanobind's pattern-file format.

    python tools/make_stubs.py PACKAGE_DIR [--import-path DIR]
"""

import argparse
import importlib
import inspect
import pathlib
import re
import sys
import types

PRIMITIVE = (bool, int, float, complex, str, bytes, type(None))

PATTERNS = pathlib.Path(__file__).with_name("stub_patterns.txt")


def extension_modules(root):
    """The submodules of the extension that hold bindings of their own, by public name."""
    found = {}
    stack = [root]
    while stack:
        module = stack.pop()
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith("quelvor."):
                if value.__name__ not in found and value is not root:
                    found[value.__name__] = value
                    stack.append(value)
    return {
        name: m
        for name, m in found.items()
        if not name.split(".")[-1].startswith("_")  # private test hooks
        and any(
            not isinstance(v, types.ModuleType)
            for k, v in vars(m).items()
            if not k.startswith("__")
        )
    }


def modules_named(text):
    """The modules whose names qualify the names in a signature text (typing.Any: typing)."""
    found = set()
    for dotted in re.findall(r"\b[A-Za-z_]\w*(?:\.[A-Za-z_]\w*)+", text):
        parts = dotted.split(".")
        for end in range(len(parts) - 1, 0, -1):
            try:
                importlib.import_module(".".join(parts[:end]))
            except ImportError:
                continue
            found.add(".".join(parts[:end]))
            break
    return sorted(found)


def forwarded_patterns(modules, pattern_type):
    """Declarations of the operations a class holds as wrapped bound functions (the table
    operations a device forwards to its managers): the wrapped function's signature and
    docstring under the class's name."""
    patterns = []
    for module in modules:
        for cls in vars(module).values():
            if not isinstance(cls, type):
                continue
            for name, value in vars(cls).items():
                if isinstance(value, type) or not callable(value):
                    continue
                # Followed through every wrapper (the guard, then the forwarding) to the bound
                # function itself.
                target = getattr(value, "__wrapped__", None)
                while target is not None and not hasattr(target, "__nb_signature__"):
                    target = getattr(target, "__wrapped__", None)
                sigs = getattr(target, "__nb_signature__", None)
                declared = getattr(value, "__dict__", {}).get("__signature__")
                if declared is not None and target is None:
                    # A callable object whose binding declared its signature.
                    sig, doc = f"def {name}{declared}", value.__doc__
                elif not sigs or len(sigs) != 1 or not sigs[0][0].startswith("def "):
                    continue
                else:
                    sig, doc = sigs[0][0], sigs[0][1]
                lines = [f"\\import {m}" for m in modules_named(sig)]
                lines.append("def " + name + sig[sig.index("(") :] + ":")
                lines.append(f"    {doc!r}" if doc else "    ...")
                lines.append("")
                query = re.compile(re.escape(f"{module.__name__}.{cls.__name__}.{name}") + "$")
                patterns.append(pattern_type(query, lines, 0))
    return patterns


def called_patterns(modules, pattern_type):
    """Declarations of the call of a class's objects where the class declares it (its
    __signature__, set by its binding, the call being the class's own slot or a bound __call__
    that takes any arguments): the call with the declared parameters and result, and no entry for
    the declaration itself."""
    patterns = []
    for module in modules:
        for cls in vars(module).values():
            declared = vars(cls).get("__signature__") if isinstance(cls, type) else None
            if not isinstance(declared, inspect.Signature):
                continue
            if "__call__" not in vars(cls):  # its own slot, or a bound __call__
                continue
            text = str(declared)
            lines = [f"\\import {m}" for m in modules_named(text)]
            lines.append(
                "def __call__(self" + (", " if text[1] != ")" else "") + text[1:] + ": ..."
            )
            lines.append("")
            place = re.escape(f"{module.__name__}.{cls.__name__}")
            patterns.append(pattern_type(re.compile(place + r"\.__call__$"), lines, 0))
            patterns.append(pattern_type(re.compile(place + r"\.__signature__$"), [], 0))
    return patterns


def described_patterns(modules, pattern_type):
    """Declarations of the methods a class defines in C with a docstring of its own (method
    descriptors: the calibration table view's dict methods), which the generator would declare
    as attributes: their signature where Python reads one (else any arguments) and docstring."""
    patterns = []
    for module in modules:
        for cls in vars(module).values():
            if not isinstance(cls, type):
                continue
            for name, value in vars(cls).items():
                # The class's own (not one it took from a builtin, as an IntEnum its __format__).
                own = isinstance(value, types.MethodDescriptorType) and value.__objclass__ is cls
                if not own or not value.__doc__:
                    continue
                try:
                    sig = str(inspect.signature(value))
                except ValueError:
                    sig = "(self, *args, **kwargs)"
                query = re.compile(re.escape(f"{module.__name__}.{cls.__name__}.{name}") + "$")
                patterns.append(pattern_type(query, [f"def {name}{sig}:", "\\doc", ""], 0))
    return patterns


def public_home(origin, name, obj):
    """The public module a standard library object is imported from: the private module that
    defines it, or its package where that holds it under the same name (pathlib.Path is defined
    in pathlib._local from Python 3.13 on)."""
    if origin == "_struct":
        return "struct"
    parts = origin.split(".")
    while len(parts) > 1 and parts[-1].startswith("_"):
        if getattr(importlib.import_module(".".join(parts[:-1])), name, None) is not obj:
            break
        parts.pop()
    return ".".join(parts)


def taken_names(name, module, modules, text):
    """Declarations of the names the public module takes from other modules (its thin Python
    module imports them beside the extension's own names): a re-export from the module whose stub
    declares the object, a standard library class or function from its own module, and an
    instance by its type."""
    thin = importlib.import_module(name)
    declared = set(re.findall(r"^(?:class |def )?([A-Za-z_]\w*)\b", text, re.M))
    lines, imports = [], set()
    for key, obj in vars(thin).items():
        if key.startswith("__") or key in vars(module) or key in declared:
            continue
        if isinstance(obj, types.ModuleType):
            continue
        homes = [
            (home, n)
            for home, m in modules.items()
            if home != name
            for n, v in vars(m).items()
            if v is obj and (n == key or not isinstance(obj, PRIMITIVE))
        ]
        homes.sort(key=lambda h: (h[1] != key, h[0] != getattr(obj, "__module__", None)))
        if homes:
            home, original = homes[0]
            if original == key:
                lines.append(f"from {home} import {key} as {key}")
            else:  # an import under another name would not be exported: an alias
                imports.add(home)
                lines.append(f"{key} = {home}.{original}")
        elif isinstance(obj, (type, types.FunctionType, types.BuiltinFunctionType)) or (
            getattr(obj, "__module__", None) == "typing"
        ):
            original = getattr(obj, "__name__", key)
            origin = public_home(getattr(obj, "__module__", None) or "builtins", original, obj)
            if original == key:
                lines.append(f"from {origin} import {key} as {key}")
            else:
                imports.add(origin)
                lines.append(f"{key} = {origin}.{original}")
        elif isinstance(obj, pathlib.PurePath):  # the same on every system
            imports.add("pathlib")
            lines.append(f"{key}: pathlib.Path")
        elif type(obj).__module__ == "builtins":
            lines.append(f"{key}: {type(obj).__qualname__}")
        else:
            kind = type(obj)
            imports.add(kind.__module__)
            lines.append(f"{key}: {kind.__module__}.{kind.__qualname__}")
    if not lines:
        return ""
    head = [f"import {m}" for m in sorted(imports)]
    return "\n# Names the module takes from other modules.\n" + "\n".join(head + lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package_dir", type=pathlib.Path, help="the quelvor package folder")
    parser.add_argument("--import-path", help="folder to import quelvor from")
    args = parser.parse_args()
    if args.import_path:
        sys.path.insert(0, args.import_path)
    from nanobind.stubgen import ReplacePattern, StubGen, load_pattern_file

    patterns = load_pattern_file(str(PATTERNS))
    native = importlib.import_module("quelvor._native")
    modules = extension_modules(native)
    forwarded = forwarded_patterns(modules.values(), ReplacePattern)
    forwarded += called_patterns(modules.values(), ReplacePattern)
    forwarded += described_patterns(modules.values(), ReplacePattern)
    for name, module in sorted(modules.items()):
        gen = StubGen(module, include_private=True, quiet=True, patterns=patterns + forwarded)
        gen.put(module)
        target = args.package_dir.joinpath(*name.split(".")[1:]).with_suffix(".pyi")
        if target.with_suffix("").is_dir():
            target = target.with_suffix("") / "__init__.pyi"
        target.parent.mkdir(parents=True, exist_ok=True)
        # A default shown by its repr (<RetCode.OK: 0>) is no Python expression: "..." instead.
        text = re.sub(r"= <[^<>\n]*>", "= ...", gen.get())
        text += taken_names(name, module, modules, text)
        if not target.exists() or target.read_text() != text:
            target.write_text(text)
    (args.package_dir / "py.typed").touch()
    unused = [p.query.pattern for p in patterns if not p.matches]
    if unused:
        sys.exit("stub patterns that matched nothing: " + ", ".join(unused))


if __name__ == "__main__":
    main()
