// The process environment changed for the length of a scope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zano::test_support {

// Sets (or, with nullopt, removes) environment variables and puts every one back as it was,
// set or unset, when destroyed. Not thread-safe: the environment is the whole process's, so
// tests change it before they start threads that read it.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // One variable, for a scope that changes only that one.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);
    // Removes every proxy variable, so that a machine's own proxy never sees test traffic.
    void clear_proxies();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // first value of each name
};

}  // namespace zano::test_support
