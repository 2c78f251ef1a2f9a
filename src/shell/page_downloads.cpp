#include "shell/page_downloads.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/origin.hpp"

namespace sorvel::shell {

namespace {

// The first of the user's documents, downloads and home folders that exists.
std::string save_dialog_folder() {
  for (auto directory : {G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD}) {
    const char* folder = g_get_user_special_dir(directory);
    if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  }
  return g_get_home_dir();
}

// The page's name for the file, without any folder part.
std::string offered_name(const char* suggested) {
  gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  std::string name(base);
  g_free(base);
  if (name == "." || name == "/" || name == "..") name = "download";
  return name;
}

// The page tells the failure as it tells its own errors; the system's text
// goes in as a JavaScript string literal, every character outside ASCII
// escaped, so no text can end the literal or the line.
std::string save_failure_script(std::string_view reason) {
  const auto literal =
      nlohmann::json(std::string(reason)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "if (typeof showDownloadSaveFailure === 'function') "
         "showDownloadSaveFailure(" +
         literal + ");";
}

// Set on a download whose file was made empty by the check below; a failed
// download removes it again when it is still empty.
const char* kCreatedFile = "sorvel-created-file";

// WebKit reports a destination it cannot open only as a cancelled load, so
// the file is opened here first (never truncated: an existing file is only
// replaced once the download has its bytes) and the system's reason kept.
std::optional<std::string> open_failure(WebKitDownload* download, const char* path) {
  int file = g_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool created = file >= 0;
  if (!created && errno == EEXIST) file = g_open(path, O_WRONLY | O_CLOEXEC, 0);
  if (file < 0) {
    const int error = errno;
    gchar* shown = g_filename_display_name(path);
    std::string reason = std::string(shown) + ": " + g_strerror(error);
    g_free(shown);
    return reason;
  }
  g_close(file, nullptr);
  if (created) g_object_set_data_full(G_OBJECT(download), kCreatedFile, g_strdup(path), g_free);
  return std::nullopt;
}

void tell_page(WebKitWebView* view, const std::string& reason) {
  std::cerr << "the download could not be saved: " << reason << "\n";
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !shows_application_page(page)) return;
  webkit_web_view_evaluate_javascript(view, save_failure_script(reason).c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// One download waiting on its save dialog.
struct PendingSave {
  WebKitDownload* download;
  GtkFileChooserNative* chooser;
  WebKitWebView** view;  // the shell's view, cleared when it goes
};

void on_save_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<PendingSave*>(data);
  gchar* path =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->chooser)) : nullptr;
  gchar* uri = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
  const auto refused = uri ? open_failure(pending->download, path) : std::nullopt;
  if (uri && !refused) {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(pending->download, TRUE);
    webkit_download_set_destination(pending->download, uri);
  } else {
    webkit_download_cancel(pending->download);
  }
  if (refused) tell_page(*pending->view, *refused);
  g_free(uri);
  g_free(path);
  g_object_unref(pending->chooser);
  g_object_unref(pending->download);
  delete pending;
}

}  // namespace

void PageDownloads::attach(WebKitWebContext* context, WebKitWebView* view, GtkWindow* parent) {
  view_ = view;
  parent_ = parent;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
  g_signal_connect(context, "download-started", G_CALLBACK(&PageDownloads::on_started), this);
}

// The main view, showing the application's page, downloading a file of the
// application's origin (the page's own blobs included).
bool PageDownloads::from_own_page(WebKitDownload* download) const {
  if (!view_ || webkit_download_get_web_view(download) != view_) return false;
  const char* page = webkit_web_view_get_uri(view_);
  if (!page || !shows_application_page(page)) return false;
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!source) return false;
  std::string_view address(source);
  if (address.starts_with("blob:")) address.remove_prefix(5);
  return shows_application_page(address);
}

void PageDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<PageDownloads*>(data);
  if (!self->from_own_page(download)) {
    std::cerr << "a download not from the application's page was refused\n";
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(&PageDownloads::on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&PageDownloads::on_failed), self);
}

// Answered later, from the dialog: the download waits until then.
gboolean PageDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* self = static_cast<PageDownloads*>(data);
  GtkFileChooserNative* chooser =
      new_file_dialog(self->parent_, GTK_FILE_CHOOSER_ACTION_SAVE, self->dialogs_.language());
  auto* chooser_view = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser_view, TRUE);
  gtk_file_chooser_set_current_folder(chooser_view, save_dialog_folder().c_str());
  gtk_file_chooser_set_current_name(chooser_view, offered_name(suggested_name).c_str());
  auto* pending = new PendingSave{WEBKIT_DOWNLOAD(g_object_ref(download)), chooser, &self->view_};
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// A cancel is the user's own choice, or a refusal already told, and says
// nothing.
void PageDownloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* self = static_cast<PageDownloads*>(data);
  if (const auto* created = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kCreatedFile))) {
    GStatBuf status;
    if (g_stat(created, &status) == 0 && status.st_size == 0) g_unlink(created);
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell_page(self->view_, error && error->message ? error->message : "unknown error");
}

}  // namespace sorvel::shell
