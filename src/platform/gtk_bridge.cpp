#include "platform/gtk_bridge.hpp"

#include <string>

#include "logging/log.hpp"
#include "platform/asset_server.hpp"
#include "platform/bridge_message.hpp"

namespace parvello::platform {
namespace {

constexpr std::string_view kTarget = "parvello_lib::platform::bridge";

// Runs fn on the GTK main thread: at once when called from the running loop, else queued
// for it. Never g_main_context_invoke: while the loop is not running (during the setup
// hook) it would run fn on the calling worker thread.
template <class Fn>
void on_main_thread(Fn fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

// One open page call. The WebKit objects are only touched on the main thread; the
// answer may be given from any thread and is handed over there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // A call nobody answered must not leave the page waiting for ever.
    if (reply_ != nullptr) answer(false, "Interner Fehler: Befehl ohne Antwort");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // ok: the answer's JSON text; otherwise the rejection's text.
  void answer(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;  // answered already
    on_main_thread([ok, reply, context, text = std::move(text)] {
      if (ok) {
        // The answer crosses as one string that the page parses itself: turning it into
        // an object here and copying that into the page costs far more than JSON.parse.
        JSCValue* js = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, js);
        g_object_unref(js);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

Bridge::Bridge(app::AppHandle& app, CommandHandler handler) : app_(app), handler_(std::move(handler)) {}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  std::string signal = std::string("script-message-with-reply-received::") + bridge::kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge::kHandlerName, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Only the app's own page may call: navigation and the content policy keep every
  // other document (and every frame) out of the view, and the address is checked here.
  const char* uri = webkit_web_view_get_uri(view_);
  const bool from_extra = uri != nullptr && !extra_origin_.empty() && std::string_view(uri).starts_with(extra_origin_);
  if (uri == nullptr || (!assets::is_app_uri(uri) && !from_extra)) {
    logging::warn(kTarget, std::string("Befehl von fremder Seite abgewiesen: ") + (uri ? uri : "(keine)"));
    pending->answer(false, Json("Befehle sind nur von der App-Seite aus erlaubt"));
    return;
  }
  auto call = bridge::read_call(message);
  if (!call) {
    pending->answer(false, Json(call.error()));
    return;
  }
  // While the data are being opened (and upgraded) the call waits; it is served in its
  // turn once the start is done, and never if the start fails.
  if (!serving_) {
    waiting_.push_back({std::move(call->name), std::move(call->payload), std::move(pending)});
    return;
  }
  serve(call->name, std::move(call->payload), std::move(pending));
}

void Bridge::serve(const std::string& name, commands::Payload payload, std::shared_ptr<void> reply) {
  auto pending = std::static_pointer_cast<PendingReply>(std::move(reply));
  bool handled = handler_(app_, name, std::move(payload),
                          [pending](bool ok, std::string text) { pending->answer(ok, std::move(text)); });
  if (!handled) pending->answer(false, Json(commands::not_found_text(name)));
}

void Bridge::start_serving() {
  serving_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& call : waiting) serve(call.name, std::move(call.payload), std::move(call.reply));
}

void Bridge::post_event(WebKitWebView* view, std::string_view event, const Json& payload) {
  std::string script = bridge::event_script(event, payload);
  on_main_thread([view, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace parvello::platform
