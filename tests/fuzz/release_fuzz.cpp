// libFuzzer target of the release description reader and of the minisign reader: whatever a
// server sends is an error or a release, never a crash. A release the reader accepts is newer
// than the running version and its package address is an https address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/context.hpp"
#include "platform/updater/system_updater.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace updater = zano::platform::updater;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    updater::SystemUpdaterSettings settings;
    settings.running_version = "0.4.2";
    settings.target = "linux";
    settings.arch = "x86_64";

    const auto release = updater::read_release(input, settings);
    if (release && *release) {
        const auto& update = **release;
        const auto offered = zano::platform::parse_semver(update.version);
        const auto running = zano::platform::parse_semver("0.4.2");
        if (!offered || zano::platform::compare_semver(*offered, *running, zano::platform::BuildMetadata::TieBreak) <= 0)
            std::abort();
        const auto address = zano::url::parse_url(update.download_url);
        if (!address || address->scheme != "https") std::abort();
    }
    // The same bytes as a signature and as a key: only ever an error here.
    if (updater::verify_minisign("package", input, input)) std::abort();
    return 0;
}
