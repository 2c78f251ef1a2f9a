#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the main window and its web
// view, the application's own secure origin serving the embedded files, the
// page bridge, and running work on the main thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "host/invocation.hpp"
#include "host/shell_interface.hpp"
#include "shell/origin.hpp"
#include "shell/page_dialogs.hpp"
#include "shell/page_downloads.hpp"
#include "shell/page_ended.hpp"
#include "shell/page_transport.hpp"
#include "shell/program_end.hpp"
#include "shell/request_queue.hpp"
#include "shell/shutdown_lock.hpp"

namespace sorvel::shell {

// The page's service requests with their body and answer as bytes (see bridge_script.hpp).
// The header marks a script's request: "1", or the bridge's secret, without
// which no body is read.
inline constexpr std::string_view kRequestRoute = "/__desktop_request";
inline constexpr const char* kRequestHeader = "Sorvel-Bridge";

// True for addresses of the application's own origin (and the blank pages that inherit it).
bool is_application_address(std::string_view uri);

class GtkShell final : public host::Shell {
 public:
  // Main thread; true when handled (see dispatch_desktop_command).
  using Dispatcher = std::function<bool(host::Invocation&)>;

  // `resource_dir` holds icons/; `web_data_dir` keeps the web view's storage between runs.
  GtkShell(const config::ApplicationContext& context, std::filesystem::path resource_dir,
           std::optional<std::filesystem::path> web_data_dir, Dispatcher dispatcher);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates window "main" and starts loading the start page. Main thread.
  void create_main_window();
  // Runs the main loop until the main window is closed, or SIGTERM or SIGINT
  // ends the program (see program_end.hpp).
  void run();

  std::optional<std::string> run_on_main(std::function<void()> work) override;
  bool is_fullscreen(std::string_view window) override;
  void set_fullscreen(std::string_view window, bool fullscreen) override;
  std::optional<std::string> print_page(std::string_view window, const std::string& printer_name,
                                        std::function<void(host::PrintCompletion)> completed) override;
  std::optional<std::string> open_with_default_handler(const std::string& uri) override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
#ifdef SORVEL_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
#endif

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  void serve_transport_request(const std::shared_ptr<PageTransport>& transport, PageTransport::Request request);
  void serve(WebKitURISchemeRequest* request);
  void serve_desktop_request(WebKitURISchemeRequest* request, std::string_view query);
  // Main thread: one call to the host's dispatcher, answered "not found" when it handles no such name.
  void dispatch(host::Invocation& invocation);
  bool from_own_page(WebKitURISchemeRequest* request) const;
  bool sent_by_bridge(WebKitURISchemeRequest* request) const;
  // Main thread. `context` is the one WebKit made the message's value in.
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context, const host::Reply& result);
  void check_main_window(std::string_view window) const;
  void set_icons();

  const config::ApplicationContext& context_;
  PageDialogs page_dialogs_;  // the page's script dialogs and context menu
  PageDownloads page_downloads_{page_dialogs_};  // the page's downloads go through the save dialog
  PageEnded page_ended_{page_dialogs_};          // a new web process when the page's ends
  std::string start_uri_;
  std::filesystem::path resource_dir_;
  Dispatcher dispatcher_;
  const std::string bridge_token_;               // see bridge_script.hpp
  std::shared_ptr<RequestQueue> requests_;       // the page's service requests, in order
  std::weak_ptr<PageTransport> transport_;       // the page's one transport
  ProgramEnd program_end_{[this] { return view_; }, [this] { return requests_->idle(); },
                          [this] { if (window_) gtk_widget_destroy(window_); },
                          [this] { page_dialogs_.cancel_open(); }};
  ShutdownLock shutdown_lock_;  // see shutdown_lock.hpp
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;  // as the window manager last reported it
  bool transport_refusal_said_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace sorvel::shell
