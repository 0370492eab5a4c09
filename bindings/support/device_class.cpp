#include "support/device_class.h"

#include <typeindex>
#include <unordered_map>
#include <vector>

#include "linkhub/common.h"

namespace quelvor::bindings {

DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle interface) {
    DeviceArgs a;
    a.sn = requireText(sn, cls, "sn");
    a.address = requireText(address, cls, "address");
    a.devtype = deviceTypeFromPy(devType);
    a.link = deviceLinkFromPy(connection);
    a.interface = deviceInterfaceFromPy(interface);
    return a;
}

DeviceArgs positionalDeviceArgs(const char* cls, const nb::args& args) {
    const std::size_t n = args.size();
    if (n < 4 || n > 5)
        throw TypeError(std::string(cls) +
                        "() takes the positional arguments sn, address, dev_type, connection");
    return deviceArgs(cls, args[0], args[1], args[2], args[3], n == 5 ? args[4] : nb::none());
}

qrndev::Device* commandEntryTarget(PyObject* obj, PyObject* name) {
    static PyTypeObject* const base =
        reinterpret_cast<PyTypeObject*>(nb::type<qrndev::Device>().ptr());
    static PyObject* const getattrName = PyUnicode_InternFromString("__getattr__");
    static PyObject* const getattributeName = PyUnicode_InternFromString("__getattribute__");
    // Borrowed: the classes keep them for the life of the process.
    static PyObject* const baseGetattr = _PyType_Lookup(base, getattrName);
    static PyObject* const genericGetattribute =
        _PyType_Lookup(&PyBaseObject_Type, getattributeName);
    if (!PyUnicode_CheckExact(name) || !baseGetattr || !genericGetattribute) return nullptr;
    PyTypeObject* type = Py_TYPE(obj);
    if (!PyType_IsSubtype(type, base) ||
        _PyType_Lookup(type, getattributeName) != genericGetattribute ||
        _PyType_Lookup(type, getattrName) != baseGetattr || _PyType_Lookup(type, name))
        return nullptr;
    if (PyObject** dict = _PyObject_GetDictPtr(obj)) {
        if (!*dict && PyErr_Occurred()) return PyErr_Clear(), nullptr;
        if (*dict) {
            const int held = PyDict_Contains(*dict, name);
            if (held != 0) {
                if (held < 0) PyErr_Clear();
                return nullptr;
            }
        }
    } else if (PyErr_Occurred()) {
        PyErr_Clear();
        return nullptr;
    }
    if (!nb::inst_ready(obj)) return nullptr;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    auto* device = nb::inst_ptr<qrndev::Device>(obj);
    if (!device->cmdList().contains(std::string_view(text, static_cast<std::size_t>(size))))
        return nullptr;
    return device;
}

nb::object deviceEntryByName(nb::handle self, const std::string& name) {
    auto& d = nb::cast<qrndev::Device&>(self);
    if (!d.cmdList().contains(name))
        throw AttributeError("'" + textOf(self.type().attr("__name__")) +
                             "' object has no attribute '" + name + "'");
    return nb::cast(CommandCall{nb::borrow(self), name});
}

namespace {

struct ModelEntry {
    PyObject* ref;  // a weak reference to the class: a class that is gone matches nothing
    const void* record;
    std::type_index tag;
};

// The model classes by address. Held weakly, so that they are released with their modules; an
// entry whose class is gone is never matched, even where a new class takes its address.
std::unordered_map<PyObject*, ModelEntry>& modelClasses() {
    static std::unordered_map<PyObject*, ModelEntry> classes;
    return classes;
}

}  // namespace

void registerModelClass(nb::handle type, const void* record, const std::type_info& tag) {
    PyObject* ref = PyWeakref_NewRef(type.ptr(), nullptr);
    if (!ref) throw nb::python_error();
    auto& classes = modelClasses();
    if (auto old = classes.find(type.ptr()); old != classes.end()) Py_DECREF(old->second.ref);
    classes.insert_or_assign(type.ptr(), ModelEntry{ref, record, std::type_index(tag)});
}

const void* modelRecordOf(nb::handle type, const std::type_info& tag) {
    const auto& classes = modelClasses();
    if (classes.empty()) return nullptr;
    // The nearest model class in the method resolution order (the class itself first).
    PyObject* mro = reinterpret_cast<PyTypeObject*>(type.ptr())->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        auto it = classes.find(cls);
        if (it == classes.end() || PyWeakref_GetObject(it->second.ref) != cls) continue;
        if (it->second.tag == std::type_index(tag)) return it->second.record;
    }
    return nullptr;
}

}  // namespace quelvor::bindings
