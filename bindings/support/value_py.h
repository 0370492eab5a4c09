// Conversion between core Values and Python objects.
//
// A payload that a script hands to the library (RetData, a web callback's result) keeps its
// identity: it is held as a foreign object (PyRef) and handed back unchanged, and core code that
// needs its data sees it through Value::resolved(). A payload built by the core is turned into
// Python objects once, when Python first reads it, and the result is kept, so a script that reads
// RetData twice sees the same list and its own edits to it.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <memory>

#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;
using support::Value;

// A core object that stands for a Python object and gives that object back to Python.
class PyHeld {
public:
    virtual ~PyHeld() = default;
    virtual nb::object pyObject() const = 0;
    // The object without a new reference (for the garbage collector's traversal).
    virtual PyObject* held() const noexcept = 0;
};

// A Python object held by the core.
class PyRef : public support::Object, public PyHeld {
public:
    explicit PyRef(nb::handle obj) : obj_(nb::borrow(obj)) {}
    ~PyRef() override;
    const nb::object& object() const { return obj_; }
    nb::object pyObject() const override { return obj_; }
    PyObject* held() const noexcept override { return obj_.ptr(); }
    std::string typeName() const override;
    std::string repr() const override;
    std::string str() const override;
    std::optional<Value> materialize() const override;

private:
    nb::object obj_;
};

// Deep conversion of plain Python data (None, bool, int, float, str, bytes, bytearray, list,
// tuple, dict, members of the library's enums, the library's bound objects). Anything else
// becomes a PyRef. A structure that contains itself raises RecursionError.
Value toValue(nb::handle h);
// The value of an int of any size (an Int within 64 bits, else a BigInt); a subclass's own
// methods never run.
Value intValueOf(nb::handle h);

// A value for keeping: plain immutable data is converted, everything else (containers
// included) is held as a PyRef so that it keeps its identity.
Value keepValue(nb::handle h);
// A value the core keeps and may show in a text (a caller's serial number): plain data is
// converted, every other object (a library's bound object too) is held as the script's object,
// whose text in the core is its str(), and which goes back to Python as itself.
Value keepShown(nb::handle h);

nb::object toPython(const Value& v);

// Reads a payload slot for Python: the held object, or the converted data, which is then kept
// in the slot so later reads give the same object.
nb::object readSlot(Value& slot);

// Registers a bound class derived from support::Object, so that its objects travel inside
// Values in both directions.
void registerObjectType(std::function<support::ObjectPtr(nb::handle)> fromPy,
                        std::function<nb::object(const support::ObjectPtr&)> toPy);

template <class T>
void registerObjectType() {
    registerObjectType(
        [](nb::handle h) -> support::ObjectPtr {
            std::shared_ptr<T> p;
            if (nb::try_cast(h, p, false) && p) return p;
            return {};
        },
        [](const support::ObjectPtr& o) -> nb::object {
            if (auto p = std::dynamic_pointer_cast<T>(o)) return nb::cast(p);
            return {};
        });
}

}  // namespace quelvor::bindings
