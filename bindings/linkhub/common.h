// Shared pieces of the linkhub bindings.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <initializer_list>
#include <optional>

#include "commonkit.h"
#include "linkhub/connection.h"
#include "linkhub/scanner.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/text_py.h"
#include "support/value_caster.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

// The default reply kind of sendCmd, as a Python member.
inline nb::object rspNone() {
    return pyEnumMember(support::infoOf<commonkit::RspType>(), 0);
}

// Refuses to make an object of a class that lacks an implementation of one of the contract's
// operations, as Python refuses an abstract class.
void checkAbstract(nb::handle self, nb::handle base, std::initializer_list<const char*> methods);

// A reply as a new Python RetType, the result built straight in the object's own storage (what
// nb::cast of reply.toRet() gives, without the shared copy in between).
nb::object newRetType(linkhub::Reply&& reply);

// The result a Python operation answered; anything that is not a result becomes an error result.
commonkit::RetPtr resultOf(nb::handle answer);
// Drops a Python reference from C++ code that may run without the interpreter's lock, or after
// the interpreter has gone.
void releaseObject(nb::object& obj);
// The core connection or scanner for a Python object: the object itself when it is one of the
// library's classes (or a Python class derived from one), else an adapter that calls its
// operations by name.
linkhub::DevConnectionPtr connectionFromPy(nb::handle obj);
linkhub::DevScannerPtr scannerFromPy(nb::handle obj);

// A script's pause for the library's TCP and serial links (sendCmd's user_delay), read by its
// value as float() reads a number (numpy scalars of every width, a 0-d numpy array, Decimal,
// Fraction; an int kept exactly), so both links take the same pauses. A number too large for a
// float is an infinite pause, which the exchange refuses as too long (its failure result, as for
// 2**63 s), on both links alike; a reading that raises (a Decimal sNaN, a numpy timedelta, a
// script's __float__) gives a linkhub::UnreadablePause, which the exchange refuses as it refuses
// NaN, with that failure logged; anything that is no number is kept as it is for the exchange to
// refuse. Never raises but for an exception that must pass through (KeyboardInterrupt,
// SystemExit), which reaches the caller unchanged.
support::Value pauseOf(nb::handle h);

// The web link service that the top-level service owns, made through cls (the class its module
// names, which a script may replace). The library's own class given no client id is made with
// none, which its script-facing constructor refuses.
nb::object makeWebService(nb::handle cls, nb::handle webCallback, nb::handle webClientId);

// __eq__ of a view class whose objects compare by T::same: an object of another class is no
// match for it (NotImplemented: Python asks the other side, then compares identities).
template <class T>
void bindEquality(nb::class_<T>& cls) {
    cls.def(
        "__eq__",
        [](const T& self, nb::handle other) -> nb::object {
            T* view = nullptr;
            if (!nb::try_cast(other, view, false) || !view) return nb::borrow(Py_NotImplemented);
            return nb::bool_(self.same(*view));
        },
        nb::sig("def __eq__(self, other: object, /) -> bool"), nb::arg().none());
}

// A read-only view of an object that a connection owns (its socket, its serial port), for
// scripts. It holds the object weakly, so a script that keeps the view never keeps a link open;
// two views are equal (and hash alike) when they show the same object. Derived is the view class
// itself, so that the binding's __eq__ takes views of its own kind.
template <class Derived, class T>
class WeakView {
public:
    explicit WeakView(const std::shared_ptr<const T>& obj) : obj_(obj), id_(obj.get()) {}

    bool same(const Derived& o) const {
        return !obj_.owner_before(o.obj_) && !o.obj_.owner_before(obj_);
    }
    std::size_t hash() const { return std::hash<const void*>()(id_); }

    // __eq__ and __hash__ of the view class.
    static void bindIdentity(nb::class_<Derived>& cls) {
        bindEquality(cls);
        cls.def("__hash__", &Derived::hash);
    }

protected:
    std::shared_ptr<const T> lockObject() const { return obj_.lock(); }

private:
    std::weak_ptr<const T> obj_;
    const void* id_;  // identity only, never dereferenced
};

// The class constants that scripts read on a local connection class.
template <class Conn>
void setConnectionConstants(nb::handle cls) {
    cls.attr("delay") = Conn::kDelay;
    cls.attr("win_min_delay") = Conn::kWinMinDelay;
    cls.attr("worst_perf_time") = Conn::kWorstPerfTime;
    cls.attr("BUF_SIZE") = Conn::kBufSize;
}

// None, True or False.
inline nb::object optionalBool(std::optional<bool> v) {
    if (!v) return nb::none();
    return nb::bool_(*v);
}

}  // namespace quelvor::bindings
