// Start-up: assembles the application on the layer's builder and runs it.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zano::app {

// Registers the facilities, state and handlers on the builder, in the order the framework
// initialises them.
void assemble(platform::Builder& builder);

// Assembles the application, builds the configuration on its own thread and runs the event
// loop on this (the main) thread until the application ends; the exit status of the process.
// A failure to start is a fatal stop.
int run(platform::Builder& builder);

// The single-instance hand-over: brings the running instance forward. The arguments and the
// working directory of the second launch are deliberately ignored.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Writes `message` on standard error and aborts the process at once.
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace zano::app
