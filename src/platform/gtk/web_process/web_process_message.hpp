// What the web process extension tells the backend.
#pragma once

namespace zano::gtk {

// Sent by the extension to a web view when a page of it starts in a web process; its one
// parameter is the process id (an int64 variant).
inline constexpr const char* kWebProcessMessage = "zano:web-process";

}  // namespace zano::gtk
