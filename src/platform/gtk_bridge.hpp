#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "platform/shell.hpp"

// The command bridge and the event channel between the page and the core.
namespace parvello::platform {

class Bridge {
 public:
  Bridge(app::AppHandle& app, CommandHandler handler);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the script message handler on the view's content manager.
  void attach(WebKitWebView* view);
  // Commands are served only from now on (after the setup hook); calls that arrived
  // before are served now, in their order. On the main thread.
  void start_serving();
  // Development builds: pages below this address may call too.
  void allow_origin(std::string prefix) { extra_origin_ = std::move(prefix); }

  // Delivers an event to the page; callable from any thread.
  static void post_event(WebKitWebView* view, std::string_view event, const Json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  void serve(const std::string& name, commands::Payload payload, std::shared_ptr<void> reply);

  struct Waiting {
    std::string name;
    commands::Payload payload;
    std::shared_ptr<void> reply;
  };

  app::AppHandle& app_;
  CommandHandler handler_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> serving_{false};
  std::vector<Waiting> waiting_;  // main thread only
  std::string extra_origin_;
};

}  // namespace parvello::platform
