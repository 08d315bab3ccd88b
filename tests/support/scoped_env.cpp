/*
 * Changes environment variables for one scope and restores them on destruction. set records each
 * name's first value, or its absence, before changing it, and the destructor writes those values
 * back. clear_proxies goes through set, so the proxy variables it removes come back as well.
 */
#include "support/scoped_env.hpp"

#include <algorithm>
#include <cstdlib>

namespace zano::test_support {

ScopedEnv::~ScopedEnv() {
    // Each name is saved only once, so each variable is restored exactly once; a saved nullopt
    // means the variable did not exist, so it is removed again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name records the old value. For example, setting A to 1 and then
    // to 2 still restores A's value from before the scope, not 1.
    const bool known =
        std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    if (!known) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void ScopedEnv::clear_proxies() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        set(name, std::nullopt);
    }
}

}  // namespace zano::test_support
