// The commands of a page: one call, its arguments, and its answer channel. Apart from
// platform.hpp because it needs the whole JSON library, which most of the system never uses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace zano::platform {

// What a command answers: a value, which the backend writes as JSON text once, or a text
// already written.
using Answer = std::variant<Json, JsonText>;

// The answer channel of one command call. Exactly one of resolve / resolve_text / reject takes
// effect; later calls are ignored, and a call dropped without an answer is rejected by the
// layer. The page receives the answer as JSON text: a backend writes a value with
// nlohmann::json's dump (no ensure_ascii, ill-formed UTF-8 replaced) and passes a text on as
// it is, so both forms of the same answer reach the page as the same bytes. Posted: on any
// thread, the main one included, an answer only queues the reply, which the main loop hands
// to the page later, so a command answered at once and one answered from a task reach the
// page the same way.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void resolve_text(JsonText answer) = 0;
    virtual void reject(std::string message) = 0;
};

// One call of a command from a page: the name, its JSON object of arguments, the calling
// window, and the responder. Argument readers give the framework's own (English) messages.
class CommandCall {
public:
    CommandCall(std::string name, Json args, std::string window_label, std::shared_ptr<Responder> responder)
        : name_(std::move(name)), args_(std::move(args)), window_(std::move(window_label)),
          responder_(std::move(responder)) {}
    const std::string& name() const { return name_; }
    const Json& args() const { return args_; }
    // The label of the window whose page made the call.
    const std::string& calling_window() const { return window_; }

    [[nodiscard]] Result<std::string> string_arg(const std::string& key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
    [[nodiscard]] Result<bool> bool_arg(const std::string& key) const;
    [[nodiscard]] Result<std::optional<bool>> optional_bool_arg(const std::string& key) const;

    void resolve(Json value) const { responder_->resolve(std::move(value)); }
    void resolve_text(JsonText answer) const { responder_->resolve_text(std::move(answer)); }
    void reject(std::string message) const { responder_->reject(std::move(message)); }
    // respond_to_command: an answer (a value or a written text) or the French text of a failure.
    void respond(Result<Answer> answer) const;

private:
    std::string name_;
    Json args_;
    std::string window_;
    std::shared_ptr<Responder> responder_;
};

}  // namespace zano::platform
