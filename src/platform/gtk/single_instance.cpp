#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/gtk/os_linux.hpp"
#include "url/text.hpp"

namespace zano::gtk {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A directory we may trust: a real directory (no symbolic link), ours, closed to others.
platform::Status check_private_dir(const std::string& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) return std::unexpected(system_error(path));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(path + " is not a directory");
    if (info.st_uid != getuid()) return std::unexpected(path + " belongs to another user");
    if ((info.st_mode & 0077) != 0) return std::unexpected(path + " is open to other users");
    return {};
}

platform::Result<std::string> make_private_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error(path));
    if (auto checked = check_private_dir(path); !checked) return std::unexpected(checked.error());
    return path;
}

void set_timeouts(int fd, std::chrono::milliseconds answer_time) {
    timeval timeout{static_cast<time_t>(answer_time.count() / 1000),
                    static_cast<suseconds_t>(answer_time.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer shuts its side, within one deadline for the whole message: a peer
// that sends nothing, or a byte now and then, is dropped when the deadline passes.
std::optional<std::string> read_to_end(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > limit) return std::nullopt;
    }
}

std::chrono::steady_clock::time_point answer_deadline(std::chrono::milliseconds answer_time) {
    return std::chrono::steady_clock::now() + answer_time;
}

std::optional<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// One later launch's connection: its message, an "ok" when it is one, then the listener.
void serve_client(int client, const InstanceLock::Listener& listener, std::chrono::milliseconds answer_time) {
    set_timeouts(client, answer_time);
    auto message = read_to_end(client, kMaxMessage, answer_deadline(answer_time));
    std::optional<SecondLaunch> launch;
    if (message) {
        auto parsed = nlohmann::json::parse(*message, nullptr, false);
        if (parsed.is_object() && parsed.contains("args") && parsed["args"].is_array() && parsed.contains("cwd") &&
            parsed["cwd"].is_string()) {
            SecondLaunch received;
            for (const auto& a : parsed["args"])
                if (a.is_string()) received.args.push_back(a.get<std::string>());
            received.cwd = parsed["cwd"].get<std::string>();
            launch = std::move(received);
        }
    }
    if (launch) write_all(client, "ok");
    close(client);
    if (launch) listener(std::move(*launch));
}

// Each connection is served on a thread of its own, so a peer that connects and stalls
// holds only its own connection, never the later launches behind it.
void serve(int server, std::shared_ptr<const InstanceLock::Listener> listener, std::chrono::milliseconds answer_time) {
    for (;;) {
        int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors for a moment: try again rather than stop listening for good.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return;
        }
        try {
            std::thread([client, listener, answer_time] { serve_client(client, *listener, answer_time); }).detach();
        } catch (const std::system_error&) {
            close(client);  // the later launch reports that the instance did not answer
        }
    }
}

platform::Status hand_over(const std::string& socket_path, const SecondLaunch& launch,
                           std::chrono::milliseconds answer_time) {
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(socket_path + ": path too long");
    nlohmann::json message = {{"args", launch.args}, {"cwd", launch.cwd}};
    std::string text = zano::text::json_text(message);
    // The running instance may hold the lock a moment before it listens.
    auto deadline = answer_deadline(answer_time);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(system_error("socket"));
        // Set first: they also bound the wait of a connect to a listener whose queue is full.
        set_timeouts(fd, answer_time);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            bool delivered = write_all(fd, text) && shutdown(fd, SHUT_WR) == 0;
            auto answer = delivered ? read_to_end(fd, 16, answer_deadline(answer_time)) : std::nullopt;
            close(fd);
            if (answer && *answer == "ok") return {};
            return std::unexpected(std::string("the running instance did not accept the launch"));
        }
        int error = errno;
        close(fd);
        if ((error != ECONNREFUSED && error != ENOENT) || std::chrono::steady_clock::now() > deadline)
            return std::unexpected(std::string("the running instance does not answer: ") + std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

platform::Result<std::string> InstanceLock::runtime_directory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (check_private_dir(runtime)) {
            auto dir = make_private_dir(std::string(runtime) + "/zano-desktop");
            if (dir) return dir;
        }
    }
    // Without a private runtime directory: the user's cache directory, in the home that only
    // the user can write to (as GLib falls back). A fixed name in /tmp would not do: another
    // user could create it first and keep this program from ever starting.
    std::string cache;
    if (const char* xdg_cache = std::getenv("XDG_CACHE_HOME"); xdg_cache && *xdg_cache == '/') {
        cache = xdg_cache;
    } else {
        auto home = linux_standard_dir(platform::StandardDir::Home);
        if (!home) return std::unexpected(home.error());
        cache = (*home / ".cache").string();
    }
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error(cache));
    return make_private_dir(cache + "/zano-desktop");
}

platform::Result<InstanceLock::Role> InstanceLock::claim(const std::string& identifier, const SecondLaunch& launch,
                                                         Listener listener, std::chrono::milliseconds answer_time) {
    auto dir = runtime_directory();
    if (!dir) return std::unexpected(dir.error());
    std::string lock_path = *dir + "/" + identifier + ".lock";
    std::string socket_path = *dir + "/" + identifier + ".sock";

    // The lock is kept open (and so held) until the process ends or execs.
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return std::unexpected(system_error(lock_path));
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(lock);
        if (error != EWOULDBLOCK) return std::unexpected(std::string(lock_path) + ": " + std::strerror(error));
        if (auto handed = hand_over(socket_path, launch, answer_time); !handed) return Role::Unanswered;
        return Role::HandedOver;
    }

    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(socket_path + ": path too long");
    unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) return std::unexpected(system_error("socket"));
    if (bind(server, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || listen(server, 8) != 0) {
        std::string message = system_error(socket_path);
        close(server);
        return std::unexpected(message);
    }
    std::thread([server, listener = std::make_shared<const Listener>(std::move(listener)), answer_time] {
        pthread_setname_np(pthread_self(), "zano-instance");
        serve(server, listener, answer_time);
    }).detach();
    return Role::First;
}

}  // namespace zano::gtk
