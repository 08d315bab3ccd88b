// The local page's files, compressed into the executable at build time.
#pragma once

#include "platform/context.hpp"

namespace zano::config {

platform::EmbeddedAssets embedded_assets();

}  // namespace zano::config
