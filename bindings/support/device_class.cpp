#include "support/device_class.h"

#include <nanobind/eval.h>

#include <cstring>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "linkhub/common.h"
#include "support/declared_def_py.h"
#include "support/errors_py.h"
#include "support/gil.h"
#include "support/instances_py.h"
#include "support/weak_ref_py.h"

namespace quelvor::bindings {

std::string deviceText(nb::handle h, const char* func, const char* arg) {
    return PyUnicode_Check(h.ptr()) ? utf8Of(h) : requireText(h, func, arg);
}

DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle devinterface) {
    DeviceArgs a;
    a.sn = deviceText(sn, cls, "sn");
    a.address = deviceText(address, cls, "address");
    a.devtype = deviceTypeFromPy(devType);
    a.link = deviceLinkFromPy(connection);
    a.interface = deviceInterfaceFromPy(devinterface);
    return a;
}

DeviceArgs positionalDeviceArgs(const char* cls, const char* parameters, const nb::args& args) {
    const std::size_t n = args.size();
    if (n < 4 || n > 5) throw CallShapeError(std::string(cls) + ".__init__", parameters, n + 1);
    return deviceArgs(cls, args[0], args[1], args[2], args[3], n == 5 ? args[4] : nb::none());
}

namespace {

// The command-key attributes of the device base (see installCommandKeyAttributes).
struct CommandKeyAttribute {
    std::string key;
};

PyTypeObject* g_deviceBase = nullptr;        // borrowed: the class lives as long as the process
PyTypeObject* g_keyAttributeType = nullptr;  // the descriptors' class

std::vector<std::pair<PyTypeObject*, EntryMaker>>& entryMakers() {
    static std::vector<std::pair<PyTypeObject*, EntryMaker>> makers;
    return makers;
}

EntryMaker entryMakerOf(PyTypeObject* type) {
    for (const auto& [family, maker] : entryMakers())
        if (PyType_IsSubtype(type, family)) return maker;
    return nullptr;
}

PyObject* commandKeyGet(PyObject* self, PyObject* obj, PyObject* type) {
    try {
        const std::string& key = nb::inst_ptr<CommandKeyAttribute>(self)->key;
        if (!obj || obj == Py_None) {
            // As the interpreter words it for a class without the attribute.
            nb::object cls = nb::borrow(type ? type : reinterpret_cast<PyObject*>(g_deviceBase));
            PyErr_Format(PyExc_AttributeError, "type object '%U' has no attribute '%s'",
                         nb::str(cls.attr("__name__")).ptr(), key.c_str());
            return nullptr;
        }
        return deviceEntryByName(obj, key).release().ptr();
    } catch (...) {
        setPythonErrorFromCurrent();
        return nullptr;
    }
}

PyType_Slot commandKeySlots[] = {{Py_tp_descr_get, (void*)commandKeyGet}, {0, nullptr}};

// The key observer: makes the key an attribute of the device base unless the base (or object)
// already has one of that name. Under the GIL; nothing to do once the interpreter is gone.
void onCommandKey(const std::string& key) {
    if (!g_deviceBase || !g_keyAttributeType || !nb::is_alive() || !Py_IsInitialized()) return;
    GilAcquire gil;
    PyObject* text = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    if (!text) return PyErr_Clear();
    PyUnicode_InternInPlace(&text);
    nb::object name = nb::steal(text);
    if (_PyType_Lookup(g_deviceBase, name.ptr())) return;
    nb::object attr = nb::cast(CommandKeyAttribute{key});
    if (PyObject_SetAttr(reinterpret_cast<PyObject*>(g_deviceBase), name.ptr(), attr.ptr()) < 0)
        PyErr_Clear();
}

}  // namespace

void setEntryMaker(nb::handle familyType, EntryMaker maker) {
    entryMakers().emplace_back(reinterpret_cast<PyTypeObject*>(familyType.ptr()), maker);
}

void useBareTypeName(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const char* dot = std::strrchr(type->tp_name, '.');
    if (!dot) return;
    // Kept for good: the class lives as long as the process, and tp_name is only borrowed.
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(dot + 1));
    type->tp_name = names.back()->c_str();
}

void installCommandKeyAttributes(nb::module_& m, nb::handle deviceBase) {
    nb::class_<CommandKeyAttribute> cls(m, "_CommandKey",
                                        "A command-table key as an attribute of devices.",
                                        nb::type_slots(commandKeySlots));
    cls.def("__repr__", [](const CommandKeyAttribute& a) { return "<command key " + a.key + ">"; });
    g_keyAttributeType = reinterpret_cast<PyTypeObject*>(cls.ptr());
    g_deviceBase = reinterpret_cast<PyTypeObject*>(deviceBase.ptr());
    qrndev::setCommandKeyObserver(&onCommandKey);
}

qrndev::Device* commandEntryTarget(PyObject* obj, PyObject* name) {
    if (!g_deviceBase || !PyUnicode_CheckExact(name)) return nullptr;
    PyTypeObject* type = Py_TYPE(obj);
    // Look-up as the interpreter does it, with nothing of a script's in the way: no look-up
    // hooks, no attribute of that name other than the base's command key, and entries that
    // are the base's own kind.
    if (type->tp_getattro != PyObject_GenericGetAttr || !PyType_IsSubtype(type, g_deviceBase) ||
        entryMakerOf(type))
        return nullptr;
    if (PyObject* found = _PyType_Lookup(type, name); found && Py_TYPE(found) != g_keyAttributeType)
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

void declareSignature(nb::handle operation, const char* parameters) {
    nb::dict names;
    names["quelvor"] = nb::module_::import_("quelvor._native");
    names["typing"] = nb::module_::import_("typing");
    nb::exec(nb::str(("def declared" + std::string(parameters) + ": ...").c_str()), names);
    operation.attr("__signature__") =
        nb::module_::import_("inspect").attr("signature")(names["declared"]);
}

double entryUserDelay(const std::string& key, PyObject* args, PyObject* kwargs,
                      std::string_view parameters) {
    const Py_ssize_t keywords = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    PyObject* delay = keywords > 0 ? PyDict_GetItemString(kwargs, "user_delay") : nullptr;
    if (PyTuple_GET_SIZE(args) > 1 || keywords > (delay ? 1 : 0))
        requireDeclaredShape(declaredDef(parameters, key), args, kwargs);
    return delay && delay != Py_None ? realOf(delay, Arg::declared("user_delay")) : 0;
}

std::string entryCallSignature(std::string_view parameters) {
    return std::string(parameters) + " -> quelvor.commonkit.RetType";
}

nb::object deviceEntryByName(nb::handle self, const std::string& name) {
    requireBuilt(self);
    auto& d = nb::cast<qrndev::Device&>(self);
    if (!d.cmdList().contains(name))
        throw AttributeError("'" + textOf(self.type().attr("__name__")) +
                             "' object has no attribute '" + name + "'");
    if (EntryMaker maker = entryMakerOf(Py_TYPE(self.ptr()))) return maker(self, name);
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
        if (it == classes.end() || weakTarget(it->second.ref).ptr() != cls) continue;
        if (it->second.tag == std::type_index(tag)) return it->second.record;
    }
    return nullptr;
}

commonkit::RetPtr overrideResult(nb::handle answer, const char* name) {
    commonkit::RetPtr r;
    if (nb::try_cast(answer, r, false) && r) return r;
    throw TypeError(std::string(name) + "() must return a RetType, not " + typeName(answer));
}

void refuseOverrideAnswer(nb::handle answer, const char* name) {
    throw TypeError(std::string(name) + "() answered " + typeName(answer) +
                    ", which the library cannot use here");
}

}  // namespace quelvor::bindings
