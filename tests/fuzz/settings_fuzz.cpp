// libFuzzer target of the settings reader. Whatever the reader accepts must survive a write
// and a read unchanged, and the written text must be a fixed point of that round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zano::settings;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto decoded = deserialize_settings(input);
    if (!decoded) return 0;

    // Decoded values are finite numbers and UTF-8 texts, so they can always be written.
    const auto text = serialize_settings(*decoded);
    if (!text) std::abort();
    const auto again = deserialize_settings(*text);
    if (!again || !(*again == *decoded)) std::abort();
    const auto text_again = serialize_settings(*again);
    if (!text_again || *text_again != *text) std::abort();
    return 0;
}
