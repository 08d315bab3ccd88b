// The application as the start-up benchmark and the end-to-end tests run it: the same start,
// with a page-load observer. With ZANO_REPORT_PAGE_LOAD set it writes on standard error
// "zano: page loaded in window <label>" once a window's first page has loaded, and
// "zano: window <label> runs in web process <pid>" each time a window's page starts in a web
// process (told by the tests' web-process module only). The lines name windows by label and
// processes by id, nothing of a page. The product's own main passes no observer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

void report(const std::string& line) {
    std::fprintf(stderr, "zano: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    zano::gtk::PageLoadObserver observer;
    if (std::getenv("ZANO_REPORT_PAGE_LOAD")) {
        observer.first_page_loaded = [](const std::string& label) { report("page loaded in window " + label); };
        observer.web_process_started = [](const std::string& label, std::int64_t pid) {
            report("window " + label + " runs in web process " + std::to_string(pid));
        };
    }
    auto builder = zano::gtk::make_builder(argc, argv, std::move(observer));
    return zano::app::run(*builder);
}
