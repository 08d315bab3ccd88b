// Speed of the settings store on a file of 12 servers: decoding it, the start-up repair (drop
// non-canonical addresses, clamp the window) and saving it. Each figure is the median time of
// one operation over many batches, printed beside a baseline measured in the same run:
//   decode  vs  building a DOM of the same text with nlohmann::json::parse
//   repair  vs  parsing the 12 addresses with the URL parser alone
//   save    vs  the same bytes written the same safe way by hand: open a temporary file, write,
//               close, rename it over the target (no serialising, no directory check);
//               batches of the two interleaved
//
// Usage: settings_bench [directory]   (default: a fresh directory under the temp directory)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"
#include "url/url.hpp"

namespace {

using namespace zano::settings;
namespace fs = std::filesystem;

Settings twelve_servers() {
    Settings settings;
    settings.active = "https://zano-3.example.org/";
    for (int i = 0; i < 12; ++i) {
        const std::string host = "zano-" + std::to_string(i) + ".example.org";
        ServerProfile server;
        server.url = "https://" + host + (i % 3 == 0 ? ":8443/" : "/");
        server.label = "Lycée « " + host + " »";
        server.last_ok = 1718000000 + static_cast<std::uint64_t>(i);
        server.last_latency_ms = 80 + static_cast<std::uint64_t>(i);
        server.last_opened = 1718000500 + static_cast<std::uint64_t>(i);
        settings.servers.push_back(server);
    }
    settings.window = {1366.0, 768.0, false, 1.1};
    return settings;
}

Settings repaired(Settings settings) {
    std::erase_if(settings.servers, [](const ServerProfile& s) { return !is_canonical_server_url(s.url); });
    settings.window = clamp_window_state(settings.window);
    return settings;
}

// Median time of one call, in nanoseconds, over `batches` batches of `per_batch` calls.
double median_ns(const std::function<void()>& operation, int batches, int per_batch) {
    std::vector<double> samples;
    for (int b = 0; b < batches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) operation();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / per_batch);
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Median time of one call of each operation, in nanoseconds, over `batches` batches of
// `per_batch` calls; the batches of the two alternate, and which goes first alternates too.
std::pair<double, double> interleaved_median_ns(const std::function<void()>& first,
                                                const std::function<void()>& second, int batches,
                                                int per_batch) {
    std::vector<double> a, b;
    const auto batch = [&](const std::function<void()>& operation, std::vector<double>& samples) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) operation();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / per_batch);
    };
    for (int k = 0; k < batches; ++k) {
        if (k % 2 == 0) {
            batch(first, a);
            batch(second, b);
        } else {
            batch(second, b);
            batch(first, a);
        }
    }
    const auto median = [](std::vector<double>& samples) {
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        return samples[samples.size() / 2];
    };
    return {median(a), median(b)};
}

void report(const char* name, double ns, const char* baseline_name, double baseline_ns) {
    std::printf("%-8s %10.1f us   %-28s %10.1f us   ratio %5.2f\n", name, ns / 1000.0, baseline_name,
                baseline_ns / 1000.0, ns / baseline_ns);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        std::string pattern = (fs::temp_directory_path() / "zano-settings-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
    }

    const Settings settings = twelve_servers();
    const std::string text = serialize_settings(settings).value();
    if (deserialize_settings(text).value() != settings || repaired(settings) != settings) {
        std::fprintf(stderr, "the bench's settings do not round-trip\n");
        return 1;
    }
    std::printf("settings file of %zu servers, %zu bytes, in %s\n\n", settings.servers.size(), text.size(),
                dir.c_str());

    volatile std::size_t sink = 0;
    const double decode = median_ns([&] { sink = sink + deserialize_settings(text)->servers.size(); }, 101, 200);
    const double dom = median_ns([&] { sink = sink + nlohmann::json::parse(text).size(); }, 101, 200);
    report("decode", decode, "nlohmann::json::parse", dom);

    const double repair = median_ns([&] { sink = sink + repaired(settings).servers.size(); }, 101, 200);
    const double urls = median_ns(
        [&] {
            for (const ServerProfile& s : settings.servers) sink = sink + zano::url::parse_url(s.url)->path.size();
        },
        101, 200);
    report("repair", repair, "parse_url x 12", urls);

    // Saving and its baseline alternate batch by batch, so that both meet the same state of the
    // file system (journal, page cache, other writers).
    const fs::path temporary = dir / "plain-write.json.tmp";
    const fs::path target = dir / "plain-write.json";
    const auto save = [&] { sink = sink + save_settings(dir, settings).has_value(); };
    const auto rename_over = [&] {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        sink = sink + static_cast<std::size_t>(::write(fd, text.data(), text.size()));
        ::close(fd);
        sink = sink + static_cast<std::size_t>(::rename(temporary.c_str(), target.c_str()));
    };
    const auto [save_ns, write_ns] = interleaved_median_ns(save, rename_over, 101, 20);
    report("save", save_ns, "write+close+rename by hand", write_ns);

    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
