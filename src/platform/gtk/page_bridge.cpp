#include "platform/gtk/page_bridge.hpp"

#include <atomic>

#include "platform/gtk/main_thread.hpp"
#include "url/text.hpp"

namespace zano::gtk {

namespace {

class ReplyResponder final : public platform::Responder {
public:
    ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~ReplyResponder() override {
        reject("the command was dropped without an answer");
        // The references belong to the main thread, like everything WebKit hands out.
        post_to_main([reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void resolve(platform::Json value) override {
        if (answered_.exchange(true)) return;
        send(text::json_text(value));
    }

    void resolve_text(platform::JsonText answer) override {
        if (answered_.exchange(true)) return;
        send(std::move(answer.text));
    }

    void reject(std::string message) override {
        if (answered_.exchange(true)) return;
        auto reply = webkit_script_message_reply_ref(reply_);
        post_to_main([reply, message = std::move(message)] {
            webkit_script_message_reply_return_error_message(reply, message.c_str());
            webkit_script_message_reply_unref(reply);
        });
    }

private:
    // The answer travels as its JSON text and the page interface parses it: WebKit's transfer
    // of a structured value does not keep the order of an object's keys.
    void send(std::string text) {
        auto reply = webkit_script_message_reply_ref(reply_);
        auto context = JSC_CONTEXT(g_object_ref(context_));
        post_to_main([reply, context, text = std::move(text)] {
            JSCValue* answer = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

class AnswerCallback final : public platform::Responder {
public:
    AnswerCallback(std::shared_ptr<platform::Responder> inner, std::function<void()> then)
        : inner_(std::move(inner)), then_(std::move(then)) {}

    ~AnswerCallback() override {
        inner_.reset();  // a dropped call is rejected here, before `then` runs
        notify();
    }

    void resolve(platform::Json value) override {
        inner_->resolve(std::move(value));
        notify();
    }

    void resolve_text(platform::JsonText answer) override {
        inner_->resolve_text(std::move(answer));
        notify();
    }

    void reject(std::string message) override {
        inner_->reject(std::move(message));
        notify();
    }

private:
    // The inner responder has just posted its reply to the main loop; posting after it keeps
    // the order there.
    void notify() {
        if (notified_.exchange(true)) return;
        post_to_main(std::move(then_));
    }

    std::shared_ptr<platform::Responder> inner_;
    std::function<void()> then_;
    std::atomic<bool> notified_{false};
};

}  // namespace

std::shared_ptr<platform::Responder> with_answer_callback(std::shared_ptr<platform::Responder> inner,
                                                          std::function<void()> then) {
    return std::make_shared<AnswerCallback>(std::move(inner), std::move(then));
}

std::shared_ptr<platform::Responder> make_reply_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::make_shared<ReplyResponder>(reply, context);
}

std::string message_text(JSCValue* value) {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

}  // namespace zano::gtk
