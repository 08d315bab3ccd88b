/*
 * Reports that no folder of web-process modules exists for this program.
 */
#include "platform/gtk/web_process/module_folder.hpp"

namespace zano::gtk {

// Absence is an empty optional, not an empty path string.
std::optional<std::string> web_process_module_folder() { return std::nullopt; }

}  // namespace zano::gtk
