// Which addresses the local scheme's handler answers: only those of the local origin itself,
// read as every other origin of the system is read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace platform = zano::platform;

namespace {

TEST(LocalPage, OnlyTheLocalOriginNamesAnEmbeddedFile) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    } cases[] = {
        {"zano://localhost/index.html", "/index.html"},
        {"zano://localhost", "/"},
        {"zano://localhost/", "/"},
        {"ZANO://localhost/main.js", "/main.js"},
        // Query and fragment are not part of the file's name; dot segments are resolved.
        {"zano://localhost/assets/zano-mark.png?v=2#top", "/assets/zano-mark.png"},
        {"zano://localhost/assets/../index.html", "/index.html"},
        // Escapes stay as they are: no embedded file has one in its name.
        {"zano://localhost/%69ndex.html", "/%69ndex.html"},
        // The scheme is not special: a backslash belongs to the user name, the host is evil.example.
        {"zano://localhost\\@evil.example/index.html", std::nullopt},
        {"zano://evil.example/index.html", std::nullopt},
        {"zano://localhost.evil.example/index.html", std::nullopt},
        {"zano://LOCALHOST/index.html", std::nullopt},
        {"zano://localhost:8080/index.html", std::nullopt},
        {"zano://0x7f.1/index.html", std::nullopt},
        {"zano://127.0.0.1/index.html", std::nullopt},
        {"zano:index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"https://zano.example\\@localhost/index.html", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::local_page_path(c.address), c.path) << c.address;
}

}  // namespace
