#include "support/value_py.h"

#include <Python.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/gc_py.h"
#include "support/gil.h"
#include "support/instances_py.h"
#include "support/interrupt_py.h"
#include "support/params.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

using support::Kind;

namespace {

struct ObjectCaster {
    std::function<support::ObjectPtr(nb::handle)> fromPy;
    std::function<nb::object(const support::ObjectPtr&)> toPy;
};

std::vector<ObjectCaster>& objectCasters() {
    static std::vector<ObjectCaster> list;
    return list;
}

// The core object a Python object stands for: a bound object, or a subclass of a built-in
// container that stands for a core container (a converter's shared dict or list); else nothing.
// A bound object not built is refused here, whatever path brought it (a mapping's item, a
// subscript's answer), before the casters would read it.
support::ObjectPtr coreObjectOf(nb::handle h) {
    PyObject* o = h.ptr();
    const bool container =
        (PyDict_Check(o) && !PyDict_CheckExact(o)) || (PyList_Check(o) && !PyList_CheckExact(o));
    if (!container) {
        if (!nb::type_check(h.type())) return {};
        requireBuilt(h);
    }
    for (const auto& c : objectCasters())
        if (auto obj = c.fromPy(h)) return obj;
    return {};
}

// Python's int -> BigInt through the hexadecimal text of its absolute value. Only int's own
// slots are used, so the methods of a subclass (which could run any code) are never called.
support::BigInt bigIntOf(nb::handle h) {
    nb::object absValue = nb::steal(PyLong_Type.tp_as_number->nb_absolute(h.ptr()));
    if (!absValue.is_valid()) throw nb::python_error();
    nb::object zero = nb::int_(0);
    nb::object below = nb::steal(PyLong_Type.tp_richcompare(h.ptr(), zero.ptr(), Py_LT));
    if (!below.is_valid()) throw nb::python_error();
    const bool negative = below.ptr() == Py_True;
    nb::object hexText = nb::steal(PyNumber_ToBase(absValue.ptr(), 16));
    if (!hexText.is_valid()) throw nb::python_error();
    std::string digits = textOf(hexText).substr(2);
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes(digits.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
    return support::BigInt::fromBytesBigEndian(bytes, negative);
}

// Immutable plain data of the exact built-in types, and members of the library's enums;
// nullopt for anything else.
std::optional<Value> plainScalar(nb::handle h) {
    PyObject* o = h.ptr();
    if (o == Py_None) return Value();
    if (PyBool_Check(o)) return Value(o == Py_True);
    if (PyLong_CheckExact(o)) return intValueOf(h);
    if (PyFloat_CheckExact(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_CheckExact(o)) return Value(textOf(h));
    if (PyBytes_CheckExact(o))
        return Value(support::Bytes{std::string(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o)), false});
    // A member whose value is no integer is held as the object it is.
    if (const support::EnumInfo* info = enumInfoOfType(h.type()))
        if (auto value = enumMemberInt(*info, h)) return Value(support::EnumMember{info, *value});
    return std::nullopt;
}

// Nothing here calls a method of the object or its items (a subclass of a built-in kind counts
// as that kind and gives its own data, as json.dumps reads it), and a container is read through
// a snapshot that holds its own references: memory may still be allocated, which can run the
// garbage collector and so any finaliser, and a finaliser may empty the container meanwhile.
Value convert(nb::handle h) {
    PyObject* o = h.ptr();
    // The exact container types are no scalar (nor an enumeration's member): straight on.
    const bool container = PyList_CheckExact(o) || PyTuple_CheckExact(o) || PyDict_CheckExact(o);
    if (!container) {
        if (auto v = plainScalar(h)) return std::move(*v);
        if (auto obj = coreObjectOf(h)) return Value(std::move(obj));
    }
    if (PyLong_Check(o)) return intValueOf(h);
    if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyBytes_Check(o))
        return Value(support::Bytes{std::string(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o)), false});
    if (PyUnicode_Check(o)) return Value(textOf(h));
    if (PyByteArray_Check(o))
        return Value(
            support::Bytes{std::string(PyByteArray_AS_STRING(o), PyByteArray_GET_SIZE(o)), true});
    if (PyList_CheckExact(o)) {
        // A list of 64-bit integers and floats only (slot lists, say) is read in place:
        // reading them runs no Python code and makes no Python object, so the list cannot
        // change meanwhile. Anything else takes the general way below.
        const Py_ssize_t n = PyList_GET_SIZE(o);
        std::vector<Value> items;
        items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(o, i);
            if (PyFloat_CheckExact(item)) {
                items.emplace_back(PyFloat_AS_DOUBLE(item));
                continue;
            }
            std::int64_t v = 0;
            if (!PyLong_CheckExact(item) || !detail::int64Value(item, v)) break;
            items.emplace_back(v);
        }
        if (items.size() == static_cast<std::size_t>(n))
            return Value(support::List(std::move(items)));
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        DepthGuard guard(" while converting a value");
        const bool isTuple = PyTuple_Check(o);
        nb::object snapshot =
            isTuple ? nb::borrow(h) : nb::steal(PyList_GetSlice(o, 0, PY_SSIZE_T_MAX));
        if (!snapshot.is_valid()) throw nb::python_error();
        const Py_ssize_t n = isTuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(snapshot.ptr());
        std::vector<Value> items;
        items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            items.push_back(
                convert(isTuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(snapshot.ptr(), i)));
        if (isTuple) return Value(support::Tuple{std::move(items)});
        return Value(support::List(std::move(items)));
    }
    if (PyDict_Check(o)) {
        DepthGuard guard(" while converting a value");
        nb::object pairs = nb::steal(PyDict_Items(o));  // (key, value) tuples, owned
        if (!pairs.is_valid()) throw nb::python_error();
        support::Map m;
        const Py_ssize_t n = PyList_GET_SIZE(pairs.ptr());
        m.items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
            Value key = convert(PyTuple_GET_ITEM(pair, 0));
            m.items.push_back(support::MapItem{std::move(key), convert(PyTuple_GET_ITEM(pair, 1))});
        }
        return Value(std::move(m));
    }
    return Value(std::make_shared<PyRef>(h));
}

}  // namespace

Value intValueOf(nb::handle h) {
    std::int64_t v = 0;
    if (detail::int64Value(h.ptr(), v)) return Value(v);
    return Value(bigIntOf(h));
}

PyRef::~PyRef() {
    if (!obj_.is_valid()) return;
    if (pythonAlive()) {
        GilAcquire gil;
        obj_.reset();
    } else {
        obj_.release();  // the interpreter is gone: nothing left to release
    }
}

std::string PyRef::typeName() const {
    GilAcquire gil;
    return bindings::typeName(obj_);
}

// The core asks for these to word its messages: an interrupt raised by the object's own
// __repr__ or __str__ passes its handlers.
std::string PyRef::repr() const {
    GilAcquire gil;
    return callPython([&] { return textOf(nb::repr(obj_)); });
}

std::string PyRef::str() const {
    GilAcquire gil;
    return callPython([&] { return strOf(obj_); });
}

std::optional<Value> PyRef::materialize() const {
    GilAcquire gil;
    Value v = convert(obj_);
    if (v.isObject()) {
        if (auto* ref = dynamic_cast<PyRef*>(v.asObject().get()); ref && ref->object().is(obj_))
            return std::nullopt;  // not plain data: stays a reference
    }
    return v;
}

Value toValue(nb::handle h) {
    return convert(h);
}

Value keepValue(nb::handle h) {
    if (auto v = plainScalar(h)) return std::move(*v);
    if (auto obj = coreObjectOf(h)) return Value(std::move(obj));
    return Value(std::make_shared<PyRef>(h));
}

Value keepShown(nb::handle h) {
    if (auto v = plainScalar(h)) return std::move(*v);
    return Value(std::make_shared<PyRef>(h));
}

namespace {

// The Python str of a map's text key. Field names repeat from result to result, so their strings
// are made once (interned, their hash kept) and reused: a record converts without making its
// keys anew. Short keys only, and a bounded number, so that keys from data cannot grow it
// without end. Called with the GIL, which guards the cache.
nb::object mapKey(const Value& key) {
    if (!key.isText() || key.asText().size() > 40) return toPython(key);
    using Cache = std::unordered_map<std::string, nb::object>;
    static auto* cache = new Cache();  // kept to the end: its strings outlive the interpreter
    const std::string& text = key.asText();
    if (auto it = cache->find(text); it != cache->end()) return it->second;
    nb::str s = pyText(text);
    if (cache->size() >= 2048) return s;
    PyObject* p = s.release().ptr();
    PyUnicode_InternInPlace(&p);
    nb::object interned = nb::steal(p);
    cache->emplace(text, interned);
    return interned;
}

}  // namespace

nb::object toPython(const Value& v) {
    switch (v.kind()) {
        case Kind::None:
            return nb::none();
        case Kind::Bool:
            return nb::bool_(v.asBool());
        case Kind::Int:
            return nb::int_(v.asInt());
        case Kind::BigInt: {
            const auto& b = v.asBigInt();
            nb::object n = nb::steal(_PyLong_FromByteArray(
                reinterpret_cast<const unsigned char*>(b.magnitude.data()), b.magnitude.size(),
                /*little_endian=*/0, /*is_signed=*/0));
            if (!n.is_valid()) throw nb::python_error();
            if (b.negative) n = nb::steal(PyNumber_Negative(n.ptr()));
            return n;
        }
        case Kind::Float:
            return nb::float_(v.asFloat());
        case Kind::Text:
            return pyText(v.asText());
        case Kind::Bytes: {
            const auto& b = v.asBytes();
            if (b.mutableArray)
                return nb::steal(PyByteArray_FromStringAndSize(
                    b.data.data(), static_cast<Py_ssize_t>(b.data.size())));
            return nb::bytes(b.data.data(), b.data.size());
        }
        // An item's conversion can run Python code (an enumeration's member made the first
        // time): the container is out of other threads' reach until its slots are filled.
        case Kind::List: {
            const auto& l = v.asList();
            nb::object out = nb::steal(PyList_New(static_cast<Py_ssize_t>(l.size())));
            if (!out.is_valid()) throw nb::python_error();
            UnseenWhileFilled unseen(out.ptr());
            for (std::size_t i = 0; i < l.size(); ++i)
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                                toPython(l[i]).release().ptr());
            unseen.whole();
            return out;
        }
        case Kind::Tuple: {
            const auto& items = v.asTuple().items;
            nb::object t = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
            if (!t.is_valid()) throw nb::python_error();
            UnseenWhileFilled unseen(t.ptr());
            for (std::size_t i = 0; i < items.size(); ++i)
                PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i),
                                 toPython(items[i]).release().ptr());
            unseen.whole();
            return t;
        }
        case Kind::Map: {
            nb::dict d;
            for (const auto& item : v.asMap().items) {
                nb::object key = mapKey(item.key);
                nb::object value = toPython(item.value);
                if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
            }
            return d;
        }
        case Kind::Enum: {
            const auto& e = v.asEnum();
            return pyEnumMember(*e.info, e.value);
        }
        case Kind::Object: {
            const auto& o = v.asObject();
            if (!o) return nb::none();
            if (auto* held = dynamic_cast<const PyHeld*>(o.get())) return held->pyObject();
            for (const auto& c : objectCasters())
                if (nb::object obj = c.toPy(o); obj.is_valid()) return obj;
            // A core object that stands for plain data (a shared table) shows as that data.
            if (std::optional<Value> data = o->materialize()) return toPython(*data);
            throw TypeError("object of type " + o->typeName() + " has no Python form");
        }
    }
    return nb::none();
}

nb::object readSlot(Value& slot) {
    switch (slot.kind()) {
        case Kind::Object: {
            // A core object that stands for data (a shared table) is converted and kept like
            // data; any other object keeps its own identity.
            const auto& o = slot.asObject();
            if (!o || dynamic_cast<const PyHeld*>(o.get())) return toPython(slot);
            std::optional<Value> data = o->materialize();
            if (!data) return toPython(slot);
            nb::object obj = toPython(*data);
            slot = Value(support::ObjectPtr(std::make_shared<PyRef>(obj)));
            return obj;
        }
        case Kind::List:
        case Kind::Tuple:
        case Kind::Map: {
            nb::object obj = toPython(slot);
            // The converted data is released after the slot holds the object.
            Value converted =
                std::exchange(slot, Value(support::ObjectPtr(std::make_shared<PyRef>(obj))));
            return obj;
        }
        default:
            return toPython(slot);
    }
}

void registerObjectType(std::function<support::ObjectPtr(nb::handle)> fromPy,
                        std::function<nb::object(const support::ObjectPtr&)> toPy) {
    objectCasters().push_back(ObjectCaster{std::move(fromPy), std::move(toPy)});
}

}  // namespace quelvor::bindings
