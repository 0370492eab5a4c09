#include "support/errors_py.h"

#include <Python.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "support/blocking.h"
#include "support/declared_def_py.h"
#include "support/interrupt_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

PyObject* pyTypeOf(PyErrorKind kind) {
    switch (kind) {
        case PyErrorKind::Exception:
            return PyExc_Exception;
        case PyErrorKind::ValueError:
            return PyExc_ValueError;
        case PyErrorKind::TypeError:
            return PyExc_TypeError;
        case PyErrorKind::AttributeError:
            return PyExc_AttributeError;
        case PyErrorKind::KeyError:
            return PyExc_KeyError;
        case PyErrorKind::IndexError:
            return PyExc_IndexError;
        case PyErrorKind::RuntimeError:
            return PyExc_RuntimeError;
        case PyErrorKind::RecursionError:
            return PyExc_RecursionError;
        case PyErrorKind::NotImplementedError:
            return PyExc_NotImplementedError;
        case PyErrorKind::OverflowError:
            return PyExc_OverflowError;
        case PyErrorKind::ZeroDivisionError:
            return PyExc_ZeroDivisionError;
        case PyErrorKind::OSError:
            return PyExc_OSError;
        case PyErrorKind::TimeoutError:
            return PyExc_TimeoutError;
        case PyErrorKind::UnicodeDecodeError:
            return PyExc_UnicodeDecodeError;
        case PyErrorKind::UnicodeEncodeError:
            return PyExc_UnicodeEncodeError;
        case PyErrorKind::JSONDecodeError:
            return nullptr;  // built from the json module
        case PyErrorKind::StructError:
            return nullptr;  // built from the struct module
        case PyErrorKind::CsvError:
            return nullptr;  // built from the csv module
        case PyErrorKind::MemoryError:
            return PyExc_MemoryError;
    }
    return PyExc_Exception;
}

}  // namespace

nb::object pyException(const Error& e) {
    // A call's shape refused by the core: Python's words for it, made by Python.
    if (const auto* shape = dynamic_cast<const CallShapeError*>(&e)) return shapeErrorOf(*shape);
    switch (e.kind()) {
        case PyErrorKind::OSError: {
            const auto* os = dynamic_cast<const OSError*>(&e);
            if (os && os->errnum() != 0)
                // OSError(errno, text) picks the matching subclass (ConnectionRefusedError, ...).
                return nb::handle(PyExc_OSError)(os->errnum(), pyText(e.what()));
            return nb::handle(PyExc_OSError)(pyText(e.what()));
        }
        case PyErrorKind::JSONDecodeError: {
            nb::object cls = nb::module_::import_("json").attr("JSONDecodeError");
            if (const auto* je = dynamic_cast<const JSONDecodeError*>(&e))
                return cls(pyText(e.what()), pyText(je->doc()), je->pos());
            return cls(pyText(e.what()), nb::str(""), 0);
        }
        case PyErrorKind::UnicodeDecodeError: {
            const auto* ue = dynamic_cast<const UnicodeDecodeError*>(&e);
            if (!ue)  // only the kind and the text are known (a logged failure)
                return nb::handle(PyExc_UnicodeDecodeError)("utf-8", nb::bytes("", 0), 0, 0,
                                                            pyText(e.what()));
            return nb::handle(PyExc_UnicodeDecodeError)(
                "utf-8", nb::bytes(ue->object().data(), ue->object().size()), ue->start(),
                ue->end(), nb::str(ue->reason().c_str()));
        }
        case PyErrorKind::UnicodeEncodeError: {
            const auto* ue = dynamic_cast<const UnicodeEncodeError*>(&e);
            if (!ue)  // only the kind and the text are known (a logged failure)
                return nb::handle(PyExc_UnicodeEncodeError)("utf-8", nb::str(""), 0, 0,
                                                            pyText(e.what()));
            return nb::handle(PyExc_UnicodeEncodeError)("utf-8", pyText(ue->object()), ue->start(),
                                                        ue->end(), nb::str(ue->reason().c_str()));
        }
        case PyErrorKind::KeyError:
            return nb::handle(PyExc_KeyError)(pyText(e.what()));
        case PyErrorKind::StructError:
            return nb::module_::import_("struct").attr("error")(pyText(e.what()));
        case PyErrorKind::CsvError:
            return nb::module_::import_("csv").attr("Error")(pyText(e.what()));
        case PyErrorKind::MemoryError:
            // Running out of memory is MemoryError() as the interpreter raises it: no arguments.
            if (e.text().empty()) return nb::handle(PyExc_MemoryError)();
            return nb::handle(PyExc_MemoryError)(pyText(e.what()));
        default:
            return nb::handle(pyTypeOf(e.kind()))(pyText(e.what()));
    }
}

Error coreErrorOf(const nb::python_error& e) {
    // Subclasses before their bases; the kinds whose Python form needs more than a text (a
    // codec's error, JSON's) are taken by their base.
    static constexpr PyErrorKind kPlainKinds[] = {
        PyErrorKind::RecursionError,    PyErrorKind::NotImplementedError, PyErrorKind::RuntimeError,
        PyErrorKind::ZeroDivisionError, PyErrorKind::OverflowError,       PyErrorKind::KeyError,
        PyErrorKind::IndexError,        PyErrorKind::AttributeError,      PyErrorKind::TypeError,
        PyErrorKind::ValueError,        PyErrorKind::TimeoutError,        PyErrorKind::OSError,
        PyErrorKind::MemoryError,
    };
    PyErrorKind kind = PyErrorKind::Exception;
    for (PyErrorKind k : kPlainKinds) {
        if (e.matches(pyTypeOf(k))) {
            kind = k;
            break;
        }
    }
    std::string text = "<exception str() failed>";
    if (PyObject* str = PyObject_Str(e.value().ptr()))
        text = textOf(nb::steal(str));
    else if (PyErr_ExceptionMatches(PyExc_Exception))
        PyErr_Clear();
    else
        raisePythonError();  // an interrupt in its __str__ passes on
    return Error(kind, text);
}

void raisePy(const Error& e) {
    nb::object exc = pyException(e);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw nb::python_error();
}

PyObject* takeRaisedException() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *exc = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &exc, &tb);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &exc, &tb);
    if (tb && exc) PyException_SetTraceback(exc, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return exc;
#endif
}

void setRaisedException(PyObject* exc) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    if (!exc) return PyErr_Clear();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc,
                  PyException_GetTraceback(exc));
#endif
}

namespace {

// The error of the exception being handled, set as setPythonErrorFromCurrent describes. Throws
// when the error itself cannot be made (no memory for its text).
void setErrorOfCurrent() {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const support::Interrupted&) {
        setInterruptError();
    } catch (const Error& e) {
        try {
            nb::object exc = pyException(e);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        } catch (nb::python_error& inner) {
            inner.restore();
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (...) {
            PyErr_SetString(PyExc_SystemError, e.what());
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::filesystem::filesystem_error& e) {
        try {
            nb::object exc = pyException(*osErrorOf(e));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        } catch (nb::python_error& inner) {
            inner.restore();
        }
    } catch (const std::domain_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, scriptText(e).c_str());
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, scriptText(e).c_str());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, scriptText(e).c_str());
    } catch (const std::range_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, scriptText(e).c_str());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "an unknown C++ exception");
    }
}

}  // namespace

void setPythonErrorFromCurrent() noexcept {
    // Making the error's text may itself fail (no memory): the interpreter's MemoryError then,
    // never std::terminate.
    try {
        setErrorOfCurrent();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "an error that could not be described");
    }
}

void installExceptionTranslator() {
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const Error& e) {
            nb::object exc = pyException(e);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        } catch (const std::bad_alloc&) {
            // MemoryError() as the interpreter's own, not nanobind's, which quotes the C++ text.
            PyErr_NoMemory();
        } catch (const std::out_of_range&) {
            // The standard library's exceptions, in a script's words (the binding's own go on
            // to nanobind's translator).
            setPythonErrorFromCurrent();
        } catch (const std::length_error&) {
            setPythonErrorFromCurrent();
        } catch (const std::invalid_argument&) {
            setPythonErrorFromCurrent();
        } catch (const std::bad_cast&) {
            // The binding library's failed cast of an object (nb::cast_error), in a script's
            // words rather than its own ("std::bad_cast").
            setPythonErrorFromCurrent();
        }
    });
}

}  // namespace quelvor::bindings
