#pragma once
// What the web view would otherwise draw in its own way over the page: the
// page's script dialogs (alert, confirm, prompt) become the application's own
// dialog, titled with the product name and laid out and labelled in the
// interface language; the page's file inputs open the system's dialog titled
// and labelled in that language; the web view's default context menu (Back,
// Forward, Stop, Reload) never opens on the page.
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace sorvel::shell {

// The interface language the page reports, as one of "ar", "fr", "en" ("ar" for anything else).
std::string_view page_language_code(std::string_view reported);

// GTK sets a direction on one widget only; a dialog's parts each need it.
void set_direction_deep(GtkWidget* widget, GtkTextDirection direction);

// Button labels of a script dialog in an interface language.
struct DialogLabels {
  const char* accept;
  const char* cancel;
};
DialogLabels dialog_labels(std::string_view language);

// The system's file dialog over `parent` for opening or saving, titled and
// labelled in an interface language, modal, for local files only.
GtkFileChooserNative* new_file_dialog(GtkWindow* parent, GtkFileChooserAction action, std::string_view language);

class PageDialogs {
 public:
  explicit PageDialogs(std::string title) : title_(std::move(title)) {}
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // Adds the script that reports the page's language; before the view is created.
  void install(WebKitUserContentManager* content_manager);
  // Takes over the view's script dialogs and context menu; `inspector` keeps
  // "Inspect Element" in the menu of builds with developer tools.
  void attach(WebKitWebView* view, GtkWindow* parent, bool inspector);
  // The interface language the page last reported ("ar", "fr" or "en").
  std::string_view language() const { return language_; }
  // Answers every open script dialog as cancelled (the program is ending
  // with nobody to answer it, and the page waits on it).
  void cancel_open();

 private:
  static void on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);

  std::vector<GtkWidget*> open_;  // the script dialogs on screen
  std::string title_;
  std::string language_ = "ar";
  GtkWindow* parent_ = nullptr;
  bool inspector_ = false;
};

}  // namespace sorvel::shell
