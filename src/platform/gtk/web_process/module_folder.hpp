// The folder of modules that WebKit loads into every web process of the program, if any.
// Defined once per program by the library it links (web_process/CMakeLists.txt): none in the
// application, the build's module folder in the tests' build of it.
#pragma once

#include <optional>
#include <string>

namespace zano::gtk {

std::optional<std::string> web_process_module_folder();

}  // namespace zano::gtk
