// What the build carries into the executable: the local page's files, compressed, and the
// window icon drawn from the application's mark.
#pragma once

#include <span>

#include "platform/context.hpp"

namespace zano::config {

platform::EmbeddedAssets embedded_assets();

// The application icon at 32 x 32 as raw RGBA (straight alpha, top row first): the same
// pixels as the 32 x 32 PNG of the installed icon theme.
std::span<const unsigned char> default_window_icon();

}  // namespace zano::config
