"""Writes typed stubs (.pyi) of the package's modules from the built extension, with nanobind's
stub generator: one stub per module of quelvor._native (the public name of each is the thin
module that scripts import, so quelvor/commonkit.pyi describes quelvor.commonkit), and the
py.typed marker. The build runs it after linking the extension; scripts/update_stubs.sh runs it
to refresh the checked-in references that the test suite compares the built stubs with.

An operation's parameter and result types come from its binding (nb::sig). Objects that are no
bound function (the result's fields, the forwarded table operations, module constants) take
their declarations from tools/stub_patterns.txt, nanobind's pattern-file format.

    python tools/make_stubs.py PACKAGE_DIR [--import-path DIR]
"""

import argparse
import importlib
import pathlib
import re
import sys
import types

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package_dir", type=pathlib.Path, help="the quelvor package folder")
    parser.add_argument("--import-path", help="folder to import quelvor from")
    args = parser.parse_args()
    if args.import_path:
        sys.path.insert(0, args.import_path)
    from nanobind.stubgen import StubGen, load_pattern_file

    patterns = load_pattern_file(str(PATTERNS))
    native = importlib.import_module("quelvor._native")
    for name, module in sorted(extension_modules(native).items()):
        gen = StubGen(module, include_private=True, quiet=True, patterns=patterns)
        gen.put(module)
        target = args.package_dir.joinpath(*name.split(".")[1:]).with_suffix(".pyi")
        if target.with_suffix("").is_dir():
            target = target.with_suffix("") / "__init__.pyi"
        target.parent.mkdir(parents=True, exist_ok=True)
        # A default shown by its repr (<RetCode.OK: 0>) is no Python expression: "..." instead.
        text = re.sub(r"= <[^<>\n]*>", "= ...", gen.get())
        if not target.exists() or target.read_text() != text:
            target.write_text(text)
    (args.package_dir / "py.typed").touch()
    unused = [p.query.pattern for p in patterns if not p.matches]
    if unused:
        sys.exit("stub patterns that matched nothing: " + ", ".join(unused))


if __name__ == "__main__":
    main()
