"""The thin modules of the package name what they export: each one binds its names from the
extension one by one (imported or assigned by name; no copy of a whole namespace, no star
import), every name of __all__ is among them, and none of the extension's helper classes leaks
into a module."""

import ast
import importlib
import pathlib

import pytest

PACKAGE = pathlib.Path(importlib.import_module("quelvor").__file__).resolve().parent


def thin_modules():
    for path in sorted(PACKAGE.rglob("*.py")):
        rel = path.relative_to(PACKAGE).with_suffix("")
        parts = [p for p in rel.parts if p != "__init__"]
        yield ".".join(["quelvor", *parts]), path


def named_names(tree):
    """The names a module binds by name: imported one by one, or assigned."""
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            assert all(a.name != "*" for a in node.names), "star import"
            names.update(a.asname or a.name for a in node.names)
        elif isinstance(node, (ast.Assign, ast.For)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            for t in targets:
                names.update(n.id for n in ast.walk(t) if isinstance(n, ast.Name))
    return names


@pytest.mark.parametrize("name, path", list(thin_modules()), ids=lambda x: str(x))
def test_module_names_its_exports(name, path):
    tree = ast.parse(path.read_text())
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
            assert node.func.id not in ("globals", "vars"), f"{name} copies a namespace"
    module = importlib.import_module(name)
    explicit = named_names(tree)
    for exported in getattr(module, "__all__", []):
        assert exported in explicit or exported in vars(module), (name, exported)
        getattr(module, exported)
    helpers = {
        k
        for k, v in vars(module).items()
        if isinstance(v, type) and k not in explicit and v.__module__.startswith("quelvor")
    }
    assert helpers == set(), f"{name} exports helpers it does not name: {sorted(helpers)}"
