// Text and paths between Python and the core, as CPython treats them. The core keeps text as
// UTF-8 in which a lone surrogate of a Python str keeps its three-byte form ('surrogatepass'),
// so any str crosses over and comes back unchanged; paths cross as the file system's bytes
// ('surrogateescape', as os.fsencode and os.getcwd use), so a folder whose name is not UTF-8
// works.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace quelvor::bindings {

namespace nb = nanobind;

// The text of a str (or of a str subclass, without calling its methods).
std::string textOf(nb::handle str);
// A str from core text; never fails (bytes that are not UTF-8 become U+DC80..U+DCFF).
nb::str pyText(std::string_view text);
// str(obj), as core text; an exception of obj's __str__ propagates unchanged.
std::string strOf(nb::handle obj);

// The UTF-8 text of a str (a subclass too, without calling its methods) that leaves the process
// as it is: a name, a folder, a host, a key the device or the table database is sent. A lone
// surrogate has no UTF-8 form and raises UnicodeEncodeError, as str.encode() does; an object
// that is no str raises TypeError ("expected str, got <type>").
std::string utf8Of(nb::handle str);
// utf8Of(str(obj)); an exception of obj's __str__ propagates unchanged.
std::string utf8StrOf(nb::handle obj);

// os.fsencode(os.fspath(obj)): str, bytes or a path-like object as the file system's bytes.
std::string fsPathOf(nb::handle obj);
// os.fsdecode(bytes): the str of a file-system name.
nb::str pyPath(std::string_view path);

}  // namespace quelvor::bindings
