// The native end of the page bridge: one message channel with replies per web view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/command.hpp"
#include "platform/platform.hpp"

namespace zano::gtk {

// The answer channel of one page call: it replies through WebKit exactly once, posted to the
// main loop whatever thread answers (the main one included); dropped unanswered, it rejects
// the call.
std::shared_ptr<platform::Responder> make_reply_responder(WebKitScriptMessageReply* reply, JSCContext* context);

// `inner`, which also posts `then` to the main loop once its answer has been (so that what
// `then` sends the page arrives after the answer), also when it was dropped unanswered.
std::shared_ptr<platform::Responder> with_answer_callback(std::shared_ptr<platform::Responder> inner,
                                                          std::function<void()> then);

// The page's message as text: the JSON string it posted (other values are written as JSON).
std::string message_text(JSCValue* value);

}  // namespace zano::gtk
