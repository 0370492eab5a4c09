// Each binding file registers the function that binds its part of a module; the extension's
// init runs them in order. A module may be bound by several files (split by concern), and a new
// file needs no edit anywhere else.
#pragma once

#include <nanobind/nanobind.h>

namespace quelvor::bindings {

namespace nb = nanobind;

using BindFn = void (*)(nb::module_&);

struct Registrar {
    // order: smaller runs first (modules whose types others use come first);
    // modulePath: the module inside the package, dotted ("commonkit", "qrndev.calibstore").
    Registrar(int order, const char* modulePath, BindFn fn);
};

// Order bands, so that a module's types exist before the modules that use them.
namespace order {
constexpr int QRNPublic = 0;
constexpr int commonkit = 100;
constexpr int linkhub = 200;         // contracts and shared types of linkhub
constexpr int linkhubImpl = 210;     // scanners and connections
constexpr int linkhubService = 220;  // LinkHub and the web hand-over service
constexpr int deviceBase = 290;      // the device base, before the families
constexpr int devices = 300;
constexpr int service = 350;  // the service that creates devices
constexpr int tools = 400;
constexpr int testing = 900;
}  // namespace order

}  // namespace quelvor::bindings

#define QUELVOR_CONCAT_(a, b) a##b
#define QUELVOR_CONCAT(a, b) QUELVOR_CONCAT_(a, b)
// QUELVOR_BIND(order, "module.path") { ... body using `m` ... }
#define QUELVOR_BIND(ORDER, PATH)                                                      \
    static void QUELVOR_CONCAT(quelvorBind_, __LINE__)(::nanobind::module_ & m);       \
    static ::quelvor::bindings::Registrar QUELVOR_CONCAT(quelvorRegistrar_, __LINE__)( \
        ORDER, PATH, &QUELVOR_CONCAT(quelvorBind_, __LINE__));                         \
    static void QUELVOR_CONCAT(quelvorBind_, __LINE__)(::nanobind::module_ & m)
