"""The typed stubs that the build writes next to the package's modules are valid Python, come
with the py.typed marker, and match the checked-in references, so every change of the public
interface shows as a diff (scripts/update_stubs.sh refreshes the references)."""

import ast
import difflib
import pathlib

import pytest
import quelvor._native
from quelvor._native import _testing

# The folder the package is loaded from (its Python files may be links to the sources).
PACKAGE = pathlib.Path(quelvor._native.__file__).parent
REFERENCES = pathlib.Path(__file__).resolve().parents[1] / "stubs"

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


def test_stubs_match_the_references():
    built, references = stubs(PACKAGE), stubs(REFERENCES)
    assert set(built) == set(references), "run scripts/update_stubs.sh"
    changed = []
    for name, path in built.items():
        ours, theirs = path.read_text(), references[name].read_text()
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
