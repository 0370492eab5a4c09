"""_proxy_method, the module function that makes the device's forwarded table operations: its
arguments, the call it forwards (the manager read at call time, the arguments passed as given,
the result unchanged) and what it shows for introspection."""

import pytest
from quelvor.qrndev import arraybase, calibstore
from quelvor.qrndev.arraybase import Strell, _proxy_method


class Manager:
    """A manager whose operation records what it was called with."""

    def __init__(self, tag):
        self.tag = tag
        self.calls = []
        self.result = object()

    def lookup(self, first, second=None, *, named=None):
        """Looks something up."""
        self.calls.append((first, second, named))
        return self.result


class Holder:
    def __init__(self, manager):
        self.mgr = manager


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((Manager,), {}),
        ((Manager, "lookup"), {}),
        ((Manager, "lookup", "mgr", "extra"), {}),
        ((Manager, "lookup"), {"attr": "mgr"}),
    ],
)
def test_all_three_arguments_are_required(args, kwargs):
    with pytest.raises(TypeError):
        _proxy_method(*args, **kwargs)


def test_arguments_by_position_or_name():
    for forward in (
        _proxy_method(Manager, "lookup", "mgr"),
        _proxy_method(src_class=Manager, method_name="lookup", attr_name="mgr"),
    ):
        manager = Manager("a")
        assert forward(Holder(manager), 1) is manager.result


def test_an_absent_operation_fails_when_the_forwarding_is_made():
    with pytest.raises(AttributeError):
        _proxy_method(Manager, "absent", "mgr")


@pytest.mark.parametrize(
    "args, kwargs, seen",
    [
        ((1,), {}, (1, None, None)),
        ((1, 2), {}, (1, 2, None)),
        ((1,), {"named": 3}, (1, None, 3)),
        ((), {"first": 4, "second": 5}, (4, 5, None)),
    ],
)
def test_the_call_reaches_the_manager_with_exactly_its_arguments(args, kwargs, seen):
    manager = Manager("a")
    forward = _proxy_method(Manager, "lookup", "mgr")
    assert forward(Holder(manager), *args, **kwargs) is manager.result
    assert manager.calls == [seen]


def test_the_manager_is_read_at_every_call():
    forward = _proxy_method(Manager, "lookup", "mgr")
    holder = Holder(Manager("first"))
    forward(holder, 1)
    later = Manager("second")
    holder.mgr = later
    assert forward(holder, 2) is later.result
    assert later.calls == [(2, None, None)]


def test_the_operation_is_looked_up_on_the_object_found_there():
    # The object need not be of the class the forwarding was made from.
    class Other:
        def lookup(self, value):
            return ("other", value)

    forward = _proxy_method(Manager, "lookup", "mgr")
    assert forward(Holder(Other()), 7) == ("other", 7)


@pytest.mark.parametrize(
    "holder, error",
    [
        (Holder(None), AttributeError),  # no manager yet: None has no such operation
        (object(), AttributeError),  # no such attribute on the device
    ],
)
def test_without_a_manager_the_call_raises(holder, error):
    with pytest.raises(error):
        _proxy_method(Manager, "lookup", "mgr")(holder, 1)


def test_a_failure_of_the_manager_reaches_the_caller_unchanged():
    class Failing:
        def lookup(self):
            raise KeyError("from the manager")

    with pytest.raises(KeyError, match="from the manager"):
        _proxy_method(Failing, "lookup", "mgr")(Holder(Failing()))


def test_it_binds_as_a_method_of_a_class():
    class Device(Holder):
        lookup = _proxy_method(Manager, "lookup", "mgr")

    manager = Manager("a")
    assert Device(manager).lookup(1, named=2) is manager.result
    assert manager.calls == [(1, None, 2)]


def test_it_shows_the_manager_operation():
    forward = _proxy_method(Manager, "lookup", "mgr")
    for key in ("__name__", "__qualname__", "__module__", "__doc__"):
        assert getattr(forward, key) == getattr(Manager.lookup, key), key
    assert forward.__wrapped__ is Manager.lookup


def test_the_device_operations_are_made_by_it():
    # Each installed operation is the guard around a forwarding of the manager's operation.
    for attr, cls, names in arraybase.proxy_methods:
        for name in names:
            guarded = Strell.__dict__[name]
            assert isinstance(guarded, arraybase.deny_when_custom_calibration)
            forward = guarded.__wrapped__
            assert type(forward) is type(_proxy_method(cls, name, attr))
            assert forward.__wrapped__ is getattr(cls, name)
    assert arraybase.proxy_methods[0][1] is calibstore.CalibrationTableManager
