// Linked into test programs only: the folder the build put the module in.
#include "platform/gtk/web_process/module_folder.hpp"

namespace zano::gtk {

std::optional<std::string> web_process_module_folder() { return std::string(ZANO_WEB_PROCESS_MODULE_DIR); }

}  // namespace zano::gtk
