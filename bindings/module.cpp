// The one extension module, quelvor._native. Every module of the package is a submodule of it
// (quelvor._native.commonkit, ...), so that all types live in one extension and are shared
// without cross-extension pitfalls; python/quelvor/<module>.py re-exports them.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/console_py.h"
#include "support/errors_py.h"
#include "support/hooks_py.h"
#include "support/registry.h"

namespace quelvor::bindings {

namespace {

struct Entry {
    int order;
    int seq;
    const char* path;
    BindFn fn;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

// The submodule for a dotted path, made on first use. Its __name__ is the public module name
// ("quelvor.commonkit"), so types show the module that scripts import them from; it is also
// entered in sys.modules as "quelvor._native.<path>" so the thin modules can import from it.
nb::module_ submodule(nb::module_& root, const std::string& path) {
    nb::module_ current = root;
    std::string done;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        done += (done.empty() ? "" : ".") + part;
        if (nb::hasattr(current, part.c_str())) {
            current = nb::borrow<nb::module_>(current.attr(part.c_str()));
        } else {
            // A fresh module object, not def_submodule: below the first level that would look
            // the module up by its public name ("quelvor.qrndev.surfacemath") in sys.modules and
            // could hand back, or hide, the package's own module file while it is importing.
            nb::str publicName(("quelvor." + done).c_str());
            nb::module_ sub = nb::steal<nb::module_>(PyModule_NewObject(publicName.ptr()));
            if (!sub.is_valid()) throw nb::python_error();
            current.attr(part.c_str()) = sub;
            nb::object modules = nb::module_::import_("sys").attr("modules");
            modules[nb::str(("quelvor._native." + done).c_str())] = sub;
            current = sub;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

}  // namespace

Registrar::Registrar(int order, const char* modulePath, BindFn fn) {
    entries().push_back(Entry{order, static_cast<int>(entries().size()), modulePath, fn});
}

}  // namespace quelvor::bindings

NB_MODULE(_native, m) {
    using namespace quelvor::bindings;
    // Objects still alive when the interpreter exits are reported only on request (the test
    // suite asks, to catch reference leaks); a script's own leftovers are no reason for noise.
    const char* leakWarnings = std::getenv("QUELVOR_LEAK_WARNINGS");
    nb::set_leak_warnings(leakWarnings != nullptr && std::string(leakWarnings) == "1");
    installExceptionTranslator();
    installCoreHooks();
    installConsoleWriter();
    auto list = entries();
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& e : list) {
        nb::module_ sub = submodule(m, e.path);
        e.fn(sub);
    }
}
