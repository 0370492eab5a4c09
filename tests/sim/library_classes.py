"""The library's classes as the extension holds them, for the walks that call every bound
function of every class in a child interpreter."""

import types

import quelvor._native as native
from quelvor.qrndev.device import Device

# The metaclass of every class the extension binds.
META = type(Device)


def library_classes():
    """Every class of the extension's modules whose metaclass is the binding's, each once."""
    seen, found = set(), []

    def walk(ns):
        for value in list(vars(ns).values()):
            if id(value) in seen:
                continue
            seen.add(id(value))
            if isinstance(value, types.ModuleType) and value.__name__.startswith("quelvor."):
                walk(value)
            elif isinstance(value, type):
                if type(value) is META:
                    found.append(value)
                walk(value)

    walk(native)
    return found


def bound(f):
    """Whether f is a function the binding made (a method or a property's accessor)."""
    return type(f).__name__ == "nb_method"
