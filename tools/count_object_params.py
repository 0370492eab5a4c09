"""Counts the parameters of public operations that the typed stubs declare as `object` (any
object): an operation is a function or method whose name does not begin with "_", in any class
of any stub (the private-named classes the interface hands out, such as _TCPConn, included);
self and cls are not counted. Prints the total, the count and each such parameter as
file:Class.operation(parameter).

    python tools/count_object_params.py [STUB_DIR]   (default: tests/stubs, the references)
"""

import ast
import pathlib
import sys

ANY = {"object", "object | None", "typing.Optional[object]", "Optional[object]"}


def operations(body, owner=None):
    """(class name or None, function node) of every public operation of a stub's body."""
    for node in body:
        if isinstance(node, ast.ClassDef):
            yield from operations(node.body, node.name)
        elif isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            yield owner, node


def parameters(owner, node):
    a = node.args
    params = a.posonlyargs + a.args + a.kwonlyargs
    params += [p for p in (a.vararg, a.kwarg) if p is not None]
    if owner and params and params[0].arg in ("self", "cls"):
        params = params[1:]
    return params


def object_params(root):
    """(number of parameters, [file:Class.operation(parameter), ...] of those typed object)."""
    total, found = 0, []
    for path in sorted(pathlib.Path(root).rglob("*.pyi")):
        name = path.relative_to(root).as_posix()
        for owner, node in operations(ast.parse(path.read_text()).body):
            for p in parameters(owner, node):
                total += 1
                if p.annotation is not None and ast.unparse(p.annotation) in ANY:
                    where = f"{owner}." if owner else ""
                    found.append(f"{name}:{where}{node.name}({p.arg})")
    return total, found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "tests/stubs"
    total, found = object_params(root)
    share = 100 * len(found) / total if total else 0
    print(
        f"{len(found)} of {total} parameters of public operations are typed object ({share:.0f} %)"
    )
    for entry in found:
        print("  " + entry)


if __name__ == "__main__":
    main()
