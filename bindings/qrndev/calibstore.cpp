// quelvor.qrndev.calibstore, module level: the kit-field enumeration, the sample calibration
// table of polarised devices, the fake functions of the self-test, the
// error type of the table database and the hooks the table managers need from Python (how the
// database client module is loaded, which failures pass through their guards).
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "db/recordclient.h"
#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/calibration.h"
#include "qrndev/calibstore/enums.h"
#include "qrndev/calibstore/selftest.h"
#include "qrndev/calibstore_common.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/logconfig_ini_py.h"
#include "support/logging.h"
#include "support/value_py.h"

namespace quelvor::bindings::calibstore {

using namespace nb::literals;
using namespace qrndev::calibstore;

namespace {

// A client given by the module quelvor.db.recordclient, loaded by its name when an adaptor is
// made (so a script or a test can put another module in its place).
class PyClient : public TableDbClient {
public:
    explicit PyClient(nb::object obj) : obj_(std::move(obj)) {}
    ~PyClient() override {
        if (!pythonAlive()) obj_.release();
    }
    Value queryDB(const Value& payload, const std::string& queryCmd) override {
        GilAcquire gil;
        if (nb::isinstance<quelvor::db::DBQueryer>(obj_))
            return nb::cast<quelvor::db::DBQueryer&>(obj_).queryDB(payload, queryCmd);
        return toValue(obj_.attr("queryDB")(toPython(payload), nb::str(queryCmd.c_str())));
    }
    const nb::object& object() const { return obj_; }

private:
    nb::object obj_;
};

std::shared_ptr<TableDbClient> loadClient(const std::string& table) {
    GilAcquire gil;
    nb::object mod =
        nb::module_::import_("importlib").attr("import_module")("quelvor.db.recordclient");
    return std::make_shared<PyClient>(mod.attr("DBQueryer")(nb::str(table.c_str())));
}

// A Python exception that is not an ordinary error (an interruption, a request to exit).
bool isInterruption(const std::exception& e) {
    const auto* pe = dynamic_cast<const nb::python_error*>(&e);
    if (!pe) return false;
    GilAcquire gil;
    return !pe->matches(PyExc_Exception);
}

nb::handle g_errorType;  // QRNTableDBError, kept alive by the module

// The self-test's logging configuration: the file-based format (read without evaluating it);
// a file holding a JSON object is taken in the dictionary form the library's other
// configuration files use.
void applySelfTestLogConfig(const std::string& path) {
    nb::object text = readConfigText(path, nullptr);
    if (nb::cast<bool>(text.attr("lstrip")().attr("startswith")("{")))
        support::applyLogConfigFile(path);
    else
        applyIniLogConfigFile(path);
}

}  // namespace

nb::object tableDbErrorObject(const TableDbError& e) {
    nb::object exc = g_errorType(
        pyEnumMember(support::infoOf<qrnpublic::RetCode>(), static_cast<int>(e.ret()->RetCode)),
        nb::str(e.what()));
    exc.attr("ret") = nb::cast(e.ret());
    return exc;
}

nb::object clientObject(const QRNTableDB& db) {
    if (const auto* py = dynamic_cast<const PyClient*>(db.client().get())) return py->object();
    throw AttributeError("'_QRNTableDB' object has no attribute '_QRNTableDB__db'");
}

void bindCalibstore(nb::module_& m) {
    setPassThroughTest(&isInterruption);
    QRNTableDB::setClientFactory(&loadClient);

    bindEnum<AAKitField>(m, "Fields of an antenna kit: kit-file row keys and kit info map keys.");

    m.attr("quinsel_cali") = toPython(quinselCali());

    // QRNTableDBError(code, msg): an Exception whose text is msg and whose ret is the result.
    nb::dict ns;
    ns["RetType"] = nb::module_::import_("quelvor._native.commonkit").attr("RetType");
    ns["__name__"] = m.attr("__name__");
    nb::module_::import_("builtins")
        .attr("exec")(
            "class QRNTableDBError(Exception):\n"
            "    \"\"\"A refusal or failure of the table database; ret is the result to hand "
            "back.\"\"\"\n"
            "    def __init__(self, code, msg):\n"
            "        super().__init__(msg)\n"
            "        self.ret = RetType(code, msg)\n",
            ns);
    m.attr("QRNTableDBError") = ns["QRNTableDBError"];
    g_errorType = m.attr("QRNTableDBError");
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const TableDbError& e) {
            nb::object exc = tableDbErrorObject(e);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        }
    });

    m.def(
        "fake_rf_layout", [] { return nb::make_tuple(4, 1, 4); },
        nb::sig("def fake_rf_layout() -> tuple[int, int, int]"),
        "A stand-in RF layout for tests: (4, 1, 4), 4 boards of 1 IC with 4 channels.");
    m.def(
        "fake_check",
        [](nb::handle, nb::handle b, nb::handle c, nb::handle d) {
            return commonkit::okRet(
                Value(support::Tuple{support::makeList(keepValue(b), keepValue(c), keepValue(d))}));
        },
        "a"_a.none(), "b"_a.none(), "c"_a.none(), "d"_a.none(),
        nb::sig("def fake_check(a: object, b: object, c: object, d: object) -> "
                "quelvor.commonkit.RetType"),
        "A stand-in beam check for tests: OK with RetData (b, c, d).");
    m.def(
        "fake_ic_check",
        [](nb::handle, nb::handle, nb::handle c) { return commonkit::okRet(keepValue(c)); },
        "a"_a.none(), "b"_a.none(), "c"_a.none(),
        nb::sig("def fake_ic_check(a: object, b: object, c: object) -> quelvor.commonkit.RetType"),
        "A stand-in IC-gain check for tests: OK with RetData c.");
    m.def("_selftest_main", [] { return selfTestMain(&applySelfTestLogConfig); });
}

}  // namespace quelvor::bindings::calibstore
