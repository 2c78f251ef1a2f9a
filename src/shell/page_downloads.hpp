#pragma once
// The page's downloads (the backup export): where a browser would save the
// file, the desktop program asks with the system's save dialog, offering the
// page's file name in the user's documents or downloads folder. A cancelled
// dialog saves nothing and says nothing; a failed write is told on the page
// the way the page tells its own errors. A download from anything but the
// application's own page in the main view is refused, never saved.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/page_dialogs.hpp"

namespace sorvel::shell {

class PageDownloads {
 public:
  // The dialogs' language follows the page's, as `dialogs` reports it.
  explicit PageDownloads(const PageDialogs& dialogs) : dialogs_(dialogs) {}
  PageDownloads(const PageDownloads&) = delete;
  PageDownloads& operator=(const PageDownloads&) = delete;

  // Takes over the downloads of `context`; those of `view` from its application
  // page are saved where the user says.
  void attach(WebKitWebContext* context, WebKitWebView* view, GtkWindow* parent);

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  bool from_own_page(WebKitDownload* download) const;

  const PageDialogs& dialogs_;
  WebKitWebView* view_ = nullptr;  // cleared by GLib when the view goes
  GtkWindow* parent_ = nullptr;    // likewise
};

}  // namespace sorvel::shell
