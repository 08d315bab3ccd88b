// Prints the script that draws the update banner for the payload given as a JSON argument,
// {"title": ..., "text": ..., "accept": ... or null}, so that the page tests run in a browser
// the very script the application evaluates in a page.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/update.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " '{\"title\":…,\"text\":…,\"accept\":…|null}'\n";
        return 2;
    }
    try {
        const auto payload = nlohmann::json::parse(argv[1]);
        zano::update::UpdateBanner banner{payload.at("title").get<std::string>(), payload.at("text").get<std::string>(),
                                          std::nullopt};
        if (payload.contains("accept") && !payload["accept"].is_null())
            banner.accept = payload["accept"].get<std::string>();
        std::cout << zano::update::update_banner_script(banner);
    } catch (const nlohmann::json::exception& error) {
        std::cerr << "bad payload: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
