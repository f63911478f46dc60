/*
 * Carries the answers to page script messages back to WebKit and runs scripts while waiting for
 * their end. reply_resolver wraps the message's reply and JavaScript context in a shared
 * PendingReply. Its Resolver answers directly on the main thread and otherwise posts the answer
 * there with post_to_main. The PendingReply's destructor sends its final unrefs to the main thread
 * in the same way. message_json gives the dispatcher the message value as JSON, and
 * evaluate_script finishes the evaluation on the result that AsyncWait collects.
 */
#include "shell/desktop/bridge.h"

#include <memory>
#include <utility>

#include "shell/desktop/glib_error.h"
#include "shell/desktop/main_thread.h"

namespace tessaloom::shell {
namespace {

// A script-message reply kept alive until its command is answered. The reply and the
// JavaScript context it answers in belong to the main thread, so whichever thread drops the
// last reference, the release happens there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::thread::id gui_thread;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::thread::id gui)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), gui_thread(gui) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (std::this_thread::get_id() == gui_thread) {
      release(reply, js);
      return;
    }
    // A heap pair carries both pointers to the main-loop callback, which releases them and then
    // frees the pair.
    auto* pair = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, js);
    post_to_main(
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          release(p->first, p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pair);
  }

  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }

  void answer(const CommandAnswer& answer) const {
    if (!answer.ok) {
      webkit_script_message_reply_return_error_message(reply, answer.body.c_str());
      return;
    }
    // An empty body resolves the page's promise with null.
    const std::string body = answer.body.empty() ? "null" : answer.body;
    // nlohmann checks the text first. If WebKit still cannot build a value, its pending exception
    // is cleared before the call is rejected.
    if (!nlohmann::json::accept(body)) {
      webkit_script_message_reply_return_error_message(reply, "命令结果不是有效的 JSON");
      return;
    }
    JSCValue* value = jsc_value_new_from_json(js, body.c_str());
    if (!value) {
      jsc_context_clear_exception(js);
      webkit_script_message_reply_return_error_message(reply, "命令结果不是有效的 JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    // Drops this function's reference from jsc_value_new_from_json.
    g_object_unref(value);
  }
};

void deliver_answer(const std::shared_ptr<PendingReply>& pending, CommandAnswer answer) {
  if (std::this_thread::get_id() == pending->gui_thread) {
    pending->answer(answer);
    return;
  }
  // The job holds its own shared_ptr copy, so the PendingReply lives until the main thread has
  // answered. If that copy is the last one, the destructor runs on the main thread and releases
  // directly.
  auto* job = new std::pair<std::shared_ptr<PendingReply>, CommandAnswer>(pending, std::move(answer));
  post_to_main(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<std::pair<std::shared_ptr<PendingReply>, CommandAnswer>*>(data);
        j->first->answer(j->second);
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
}

}  // namespace

nlohmann::json message_json(JSCValue* value) {
  gchar* text = value ? jsc_value_to_json(value, 0) : nullptr;
  // Parsed without exceptions: a missing or invalid text yields a discarded value.
  nlohmann::json message = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  return message;
}

Resolver reply_resolver(WebKitScriptMessageReply* reply, JSCValue* value, std::thread::id main_thread) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), main_thread);
  return Resolver([pending](CommandAnswer answer) { deliver_answer(pending, std::move(answer)); });
}

Status evaluate_script(WebKitWebView* view, const std::string& script) {
  AsyncWait wait;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &AsyncWait::ready, &wait);
  GError* error = nullptr;
  // wait.wait() hands over the result that AsyncWait collected for the finish call.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, wait.wait(), &error);
  if (value) g_object_unref(value);
  if (!error) return ok_status();
  // A script that ran but produced a value that cannot be carried back still succeeded.
  if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
    g_error_free(error);
    return ok_status();
  }
  return fail("脚本执行失败：" + take_error_text(error));
}

}  // namespace tessaloom::shell
