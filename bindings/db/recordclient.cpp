// quelvor.db.recordclient: DBQueryer, the HTTP client of one table of the table database.
#include "db/recordclient.h"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "support/binding.h"
#include "support/coerce.h"
#include "support/console.h"
#include "support/json_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using db::DBQueryer;

// Registers DBQueryer on the module; each method converts Python arguments to the core's types,
// and converts what the core gives back into Python objects.
void bindRecordclient(nb::module_& m) {
    nb::class_<DBQueryer>(m, "DBQueryer",
                          "HTTP client of one table of the table database: JSON documents "
                          "posted to <base>/<table>/table/<command>, the table name and the "
                          "command word percent-encoded as one path segment each.")
        .def(
            "__init__",
            [](DBQueryer* self, nb::handle table_name) {
                // The object is built in the storage the binding layer already allocated, and the
                // table name is passed on as UTF-8 text.
                new (self) DBQueryer(utf8StrOf(table_name));
                nb::object module = nb::borrow(nb::type<DBQueryer>()).attr("__module__");
                // Every construction writes a line to standard output, made by the object from the
                // class's __module__ as the bound type reports it.
                support::writeStdout(self->printedLine(nb::cast<std::string>(module)) + "\n");
            },
            nb::sig("def __init__(self, table_name: str) -> None"), "table_name"_a)
        .def(
            "queryDB",
            [](const DBQueryer& q, nb::handle payload, nb::handle queryCmd) -> nb::object {
                // A non-str queryCmd is not raised as an error: the call returns the text Python's
                // str concatenation would raise, e.g. queryCmd=5 gives 'can only concatenate str
                // (not "int") to str'.
                if (!PyUnicode_Check(queryCmd.ptr()))
                    return nb::str(
                        ("can only concatenate str (not \"" + typeName(queryCmd) + "\") to str")
                            .c_str());
                Value body = toValue(payload);
                PyJsonBuilder reply;
                // The reply builder is filled only on success; an engaged optional carries the
                // failure text, which then becomes the whole result in place of the decoded reply.
                if (std::optional<std::string> failure = q.queryDB(body, utf8Of(queryCmd), reply))
                    return pyText(*failure);
                // The builder hands over the Python object it assembled from the decoded JSON.
                return reply.take();
            },
            nb::sig("def queryDB(self, payload: typing.Any, queryCmd: str = 'getData') -> "
                    "typing.Any"),
            "payload"_a.none(), "queryCmd"_a = "getData",
            "Posts payload as JSON to the table's command queryCmd and gives the decoded JSON "
            "reply; a failed request gives its error text instead.")
        .def(
            "uploadDB",
            [](const DBQueryer& q, nb::handle payload) { q.uploadDB(toValue(payload)); },
            nb::sig("def uploadDB(self, payload: typing.Any) -> None"), "payload"_a.none(),
            "Posts payload as JSON to the table's \"setData\" command; the reply is not read. "
            "Raises TimeoutError or OSError when the request fails.")
        .def_prop_ro(
            "_DBQueryer__url", [](const DBQueryer& q) { return q.url(); },
            QUELVOR_ACCESSORS(DBQueryer, "_DBQueryer__url"));
}

}  // namespace quelvor::bindings
