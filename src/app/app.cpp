/*
 * Registers the application's facilities, shared state and handlers on the platform builder, then
 * builds the configuration context on a thread with an 8 MiB stack, waits for it, and passes the
 * context to build_and_run, which returns when the application ends. If that thread cannot be
 * created, the context cannot be built or start-up fails, fatal_stop prints the reason to standard
 * error and aborts. A second launch brings the main window forward, or else raises the settings
 * window.
 */
#include "app/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>

#include "app/setup.hpp"
#include "attention/attention.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "config/embedded.hpp"
#include "menu/menu.hpp"
#include "shell/settings_window.hpp"
#include "update/pending.hpp"

namespace zano::app {

namespace {

// 8 * 1024 * 1024 = 8388608 bytes, the stack size of the thread that builds the configuration.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

using ContextResult = std::expected<std::shared_ptr<platform::AppContext>, std::string>;

// The configuration is large; it is built on a thread of its own with a generous stack while
// the main thread waits.
std::shared_ptr<platform::AppContext> build_context_on_thread() {
    struct Job {
        // Starts as an error, so a result the thread never wrote reads as a failure rather than as
        // a context.
        ContextResult result = std::unexpected(std::string("not built"));
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // takes; it reaches the job only through the void* argument.
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            static_cast<Job*>(data)->result = config::build_app_context(config::embedded_assets());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    // The job lives in this frame and the thread writes it, so it is read only after the join.
    pthread_join(thread, nullptr);
    if (!job.result) fatal_stop(job.result.error());
    return *job.result;
}

}  // namespace

void fatal_stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void assemble(platform::Builder& builder) {
    builder.register_plugin(platform::Facility::SingleInstance);
    // Adapts the by-value arguments the builder passes to the const references of
    // on_second_instance.
    builder.on_second_instance([](platform::App& app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, args, cwd);
    });
    builder.register_plugin(platform::Facility::Notification);
    builder.register_plugin(platform::Facility::Updater);
    builder.manage_state(std::make_shared<attention::Attention>());
    builder.manage_state(std::make_shared<update::Pending>());
    builder.set_menu_builder([](platform::App& app) { return menu::build_app_menu(app); });
    builder.on_menu_event([](platform::App& app, const std::string& id) { menu::on_menu_event(app, id); });
    builder.set_command_handler([](platform::App& app, platform::CommandCall call) {
        return commands::dispatch_command(app, std::move(call));
    });
    builder.set_setup([](platform::App& app) { return setup_app(app); });
}

int run(platform::Builder& builder) {
    assemble(builder);
    auto context = build_context_on_thread();
    auto ended = builder.build_and_run(std::move(context));
    if (!ended) {
        const platform::StartFailure& failure = ended.error();
        // Only a failure in the setup hook gets its own message; every other step shares the
        // general one.
        if (failure.step == platform::StartFailure::Step::Setup)
            fatal_stop("Failed to setup app: error encountered during setup hook: " + failure.message);
        fatal_stop("Erreur pendant l’exécution de ZANO Desktop: " + failure.message);
    }
    return ended->exit_code;
}

void on_second_instance(platform::App& app, const std::vector<std::string>&, const std::string&) {
    // A second launch only brings this instance forward: it never opens what it was given.
    // Each step is best effort, and the launch has ended already: there is nobody to tell.
    if (app.find_window(config::kMainLabel)) {
        (void)app.unminimize_window(config::kMainLabel);
        (void)app.show_window(config::kMainLabel);
        (void)app.focus_window(config::kMainLabel);
        return;
    }
    // Reached only when no main window exists.
    shell::raise_settings_window(app, false);
}

}  // namespace zano::app
