// The probe against a local HTTPS server, measured beside baselines taken in the same run:
//   1. its latency (request to head) beside curl's time_starttransfer on the same server;
//   2. the wall time of 50 probes started at once beside that of one probe.
// Usage: bench_probe [rounds]   (default 40)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "support/https_test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zano::test_support;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of the curl program: {time_starttransfer, time_total} in ms, or nothing on failure.
std::optional<std::pair<double, double>> curl_once(const std::string& ca, const std::string& url) {
    const std::string command = "curl -s -o /dev/null --http1.1 --max-redirs 0 --cacert '" + ca +
                                "' -H 'Accept: application/json' -A 'ZANO-Desktop/0.4.0' "
                                "-w '%{time_starttransfer} %{time_total} %{http_code}' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    double head = 0, total = 0;
    int status = 0;
    const int read = std::fscanf(pipe, "%lf %lf %d", &head, &total, &status);
    if (::pclose(pipe) != 0 || read != 3 || status != 200) return std::nullopt;
    return std::pair{head * 1000, total * 1000};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    constexpr int kConcurrent = 50;

    ScopedEnv env;
    env.clear_proxies();
    TempDir dir;
    // Two baselines: curl with the probe's own root list (the same roots to load for each
    // handshake), and curl with the test authority alone (little more than the handshake).
    const std::string all_roots = dir.write("roots.pem", zano::probe::built_in_roots()).string();
    const std::string one_root = dir.write("test-ca.pem", TestAuthority::fixed().identity().certificate_pem).string();
    auto server = HttpsTestServer::start(
        TestAuthority::fixed().issue(),
        respond(200, R"({"service":"zano-web","reachable":true,"backend_reachable":true})"));
    const auto address = zano::url::parse_url(server->address());
    const std::string discovery = server->address() + "mobile/setup/";

    const auto probe = [&] { return zano::probe::probe_address(*address, zano::probe::kServerProbeTimeout); };
    if (!probe().fully_ok()) {
        std::fprintf(stderr, "the probe does not pass against the local server\n");
        return 1;
    }

    // 1. Latency, interleaved so that both see the same machine state.
    std::vector<double> probe_latency, probe_wall, curl_head, curl_total, curl1_head;
    bool have_curl = true;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const auto d = probe();
        probe_wall.push_back(ms_since(start));
        if (!d.fully_ok()) {
            std::fprintf(stderr, "probe failed: %s\n", d.message.c_str());
            return 1;
        }
        probe_latency.push_back(static_cast<double>(d.latency_ms));
        if (have_curl) {
            auto times = curl_once(all_roots, discovery);
            auto times1 = curl_once(one_root, discovery);
            if (times && times1) {
                curl_head.push_back(times->first);
                curl_total.push_back(times->second);
                curl1_head.push_back(times1->first);
            } else {
                have_curl = false;
            }
        }
    }
    std::printf("probe latency (request to head, whole ms): median %.1f ms over %d probes\n", median(probe_latency),
                rounds);
    std::printf("probe_address wall time (client set-up to parsed body): median %.2f ms\n", median(probe_wall));
    if (have_curl) {
        std::printf("curl, same roots: time_starttransfer median %.2f ms, time_total median %.2f ms\n",
                    median(curl_head), median(curl_total));
        std::printf("curl, test authority only: time_starttransfer median %.2f ms\n", median(curl1_head));
        std::printf("ratio probe latency / curl time_starttransfer: %.2f (same roots), %.2f (one root)\n",
                    median(probe_latency) / median(curl_head), median(probe_latency) / median(curl1_head));
    } else {
        std::printf("curl program unavailable or failing: no baseline\n");
    }

    // 2. Fifty at once, beside one at a time.
    std::vector<double> batch_walls;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<zano::probe::ServerDiagnostic>> running;
        const auto start = Clock::now();
        for (int i = 0; i < kConcurrent; ++i) running.push_back(std::async(std::launch::async, probe));
        int passed = 0;
        for (auto& f : running) passed += f.get().fully_ok() ? 1 : 0;
        batch_walls.push_back(ms_since(start));
        if (passed != kConcurrent) {
            std::fprintf(stderr, "%d of %d concurrent probes failed\n", kConcurrent - passed, kConcurrent);
            return 1;
        }
    }
    const double one = median(probe_wall);
    const double fifty = median(batch_walls);
    std::printf("%d concurrent probes: median wall %.2f ms; one probe: %.2f ms; ratio %.2f (%.1f%% of %d sequential)\n",
                kConcurrent, fifty, one, fifty / one, 100.0 * fifty / (one * kConcurrent), kConcurrent);
    return 0;
}
