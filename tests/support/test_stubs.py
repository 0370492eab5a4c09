"""The typed stubs that the build writes next to the package's modules are valid Python, come
with the py.typed marker, and match the checked-in references, so every change of the public
interface shows as a diff (scripts/update_stubs.sh refreshes the references)."""

import ast
import difflib
import pathlib
import re
import sys

import pytest
import quelvor._native
from quelvor._native import _testing

# The folder the package is loaded from (its Python files may be links to the sources).
PACKAGE = pathlib.Path(quelvor._native.__file__).parent
REFERENCES = pathlib.Path(__file__).resolve().parents[1] / "stubs"
TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"

pytestmark = pytest.mark.skipif(
    not _testing.stubs_built, reason="this build writes no stubs (sanitizer build)"
)


def stubs(folder):
    return {p.relative_to(folder).as_posix(): p for p in sorted(folder.rglob("*.pyi"))}


def test_stubs_are_shipped_with_the_marker():
    built = stubs(PACKAGE)
    assert {"commonkit.pyi", "linkhub.pyi", "QRNPublic.pyi"} <= set(built)
    assert (PACKAGE / "py.typed").exists()
    for path in built.values():
        ast.parse(path.read_text(), filename=str(path))


# The Python the references are written with (scripts/update_stubs.sh uses the project's
# environment). Another version contributes words and an order of its own to what it makes: the
# docstrings of a type's slot wrappers ("Return key in self.") and the order of a dataclass's
# members. There the stubs are compared without those: each declaration as a paragraph, in any
# order, a special method's docstring left out.
REFERENCE_PYTHON = (3, 12)


def comparable(text):
    if sys.version_info[:2] == REFERENCE_PYTHON:
        return text
    text = re.sub(r'(\n    def __\w+__\(.*\):)\n        """[^\n]*"""\n', r"\1 ...\n", text)
    return "\n\n".join(sorted(part.strip("\n") for part in text.split("\n\n")))


def test_stubs_match_the_references():
    built, references = stubs(PACKAGE), stubs(REFERENCES)
    assert set(built) == set(references), "run scripts/update_stubs.sh"
    changed = []
    for name, path in built.items():
        ours, theirs = comparable(path.read_text()), comparable(references[name].read_text())
        if ours != theirs:
            diff = difflib.unified_diff(
                theirs.splitlines(),
                ours.splitlines(),
                f"reference/{name}",
                f"built/{name}",
                lineterm="",
            )
            changed.append("\n".join(diff))
    assert not changed, "the interface changed; run scripts/update_stubs.sh\n" + "\n".join(changed)


# The parameters of public operations that take any object, and why; every other parameter of a
# public operation is declared as the kind it takes (tools/count_object_params.py lists them).
ANY_OBJECT = {
    # only its text form goes into the success line of the log
    "fwflash.pyi:FwFlash.waitAndVerify(fw_ver_before)",
    "fwflash.pyi:FwFlash.processDFUInDFUMode(fw_ver_before)",
    # mapping look-ups take any key and any default, as dict.get does
    "linkhub.pyi:_ConnectionTable.get(sn)",
    "linkhub.pyi:_ConnectionTable.get(default)",
    "qrndev/device.pyi:_CommandTable.get(default)",
    # a log message of any kind, as logging takes it
    "qrndev/device.pyi:_DeviceLogger.debug(arg0)",
    "qrndev/device.pyi:_DeviceLogger.info(arg0)",
    "qrndev/device.pyi:_DeviceLogger.warning(arg0)",
    "qrndev/device.pyi:_DeviceLogger.error(arg0)",
    "qrndev/device.pyi:_DeviceLogger.exception(arg0)",
    # the table module's stand-in checks take any arguments and accept them all
    *(f"qrndev/calibstore.pyi:fake_check({p})" for p in "abcd"),
    *(f"qrndev/calibstore.pyi:fake_ic_check({p})" for p in "abc"),
}


def test_only_parameters_that_take_any_object_are_typed_object():
    sys.path.insert(0, str(TOOLS))
    try:
        from count_object_params import object_params
    finally:
        sys.path.remove(str(TOOLS))
    total, found = object_params(PACKAGE)
    assert total > 400  # every public operation of every stub was read
    assert set(found) == ANY_OBJECT


def declared_names(tree):
    """The top-level names a stub declares: its classes, functions and variables, and the names
    it re-exports (`from m import x as x`); a plain import binds nothing a script may use."""
    names = []
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.append(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.append(node.target.id)
        elif isinstance(node, ast.Assign):
            names += [t.id for t in node.targets]
        elif isinstance(node, ast.ImportFrom):
            names += [a.name for a in node.names if a.asname == a.name]
        else:
            assert isinstance(node, (ast.Import, ast.Expr)), ast.dump(node)
    return names


def test_every_name_a_stub_declares_imports_from_its_module():
    missing = []
    modules = 0
    for name, path in stubs(PACKAGE).items():
        parts = ["quelvor", *pathlib.PurePosixPath(name).with_suffix("").parts]
        if parts[-1] == "__init__":
            parts.pop()
        module = ".".join(parts)
        modules += 1
        for declared in declared_names(ast.parse(path.read_text(), filename=str(path))):
            try:
                exec(f"from {module} import {declared}", {})
            except ImportError as e:
                missing.append(f"{module}.{declared}: {e}")
    assert modules > 20  # every module of the package has its stub
    assert not missing, "\n".join(missing)
