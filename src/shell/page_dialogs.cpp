/*
 * Replaces what WebKit would draw over the page with GTK's own dialogs, labelled and laid out in
 * the language the page reports. install puts a script in the top frame that posts the root
 * element's lang attribute; on_language keeps its code, and later dialogs read it for their labels
 * and text direction. attach must come before any dialog, since it sets the parent window every
 * dialog uses. Each script dialog lives in a heap OpenDialog until its GTK dialog is destroyed,
 * which answers WebKit and frees it; cancel_open destroys those still on screen. File inputs open
 * a native chooser whose response hands the chosen files back, or cancels.
 */
#include "shell/page_dialogs.hpp"

#include <algorithm>
#include <vector>

namespace sorvel::shell {

namespace {

// Must match both messageHandlers.sorvelLanguage in the script and the detail of the signal in
// install; changing one alone stops language reports.
const char* kLanguageHandlerName = "sorvelLanguage";

// Reports the root element's lang at start and whenever it changes.
const char* kLanguageScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.sorvelLanguage;
  var root = document.documentElement;
  if (!handler || !root) return;
  var last = null;
  function report() {
    var language = root.getAttribute('lang') || '';
    if (language === last) return;
    last = language;
    handler.postMessage(language);
  }
  new MutationObserver(report).observe(root, { attributes: true, attributeFilter: ['lang'] });
  report();
})();
)JS";

// One open dialog: the page waits until it is answered or closed.
struct OpenDialog {
  // Reference taken in on_script_dialog and dropped in on_dialog_destroy, so WebKit's dialog
  // outlives the GTK one.
  WebKitScriptDialog* script;
  // Null for alert and confirm.
  GtkWidget* entry;  // prompt only
  // Points into PageDialogs::open_, so the entry can be erased when the widget goes.
  std::vector<GtkWidget*>* open;  // the owner's list of dialogs on screen
  // Stays false unless OK answered, so closing the window, Escape or cancel_open all report
  // cancel.
  bool accepted = false;
  std::string text;
};

// Only records the answer and destroys; on_dialog_destroy does the answering, so every way a
// dialog ends reaches WebKit through one place.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  open->accepted = response == GTK_RESPONSE_OK;
  // Read now, while the entry still exists.
  if (open->entry) open->text = gtk_entry_get_text(GTK_ENTRY(open->entry));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the window goes away with the dialog open: the page then gets "cancel".
void on_dialog_destroy(GtkWidget* dialog, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Erased first so cancel_open's loop never destroys the same widget twice.
  std::erase(*open->open, dialog);
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, open->accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A cancelled prompt sets no text.
      if (open->accepted) webkit_script_dialog_prompt_set_text(open->script, open->text.c_str());
      break;
    default:
      break;
  }
  // Close sends the answer to the waiting page; after the unref and delete nothing may touch
  // `open` again.
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
}

}  // namespace

// Uses forall, not foreach, so internal children such as a message dialog's labels and button box
// are reached too.
void set_direction_deep(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          // The direction travels through the gpointer as an int.
          set_direction_deep(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
        },
        GINT_TO_POINTER(direction));
}

// The view returned for "fr" or "en" points into the caller's text. Example: "en-US" or "" gives
// "ar".
std::string_view page_language_code(std::string_view reported) {
  if (reported == "fr" || reported == "en") return reported;
  return "ar";
}

// Anything but "fr" or "en" gets the Arabic labels, matching page_language_code's default.
DialogLabels dialog_labels(std::string_view language) {
  if (language == "fr") return {"OK", "Annuler"};
  if (language == "en") return {"OK", "Cancel"};
  return {"موافق", "إلغاء"};
}

void PageDialogs::install(WebKitUserContentManager* content_manager) {
  g_signal_connect(content_manager, "script-message-received::sorvelLanguage", G_CALLBACK(&PageDialogs::on_language),
                   this);
  webkit_user_content_manager_register_script_message_handler(content_manager, kLanguageHandlerName);
  // Top frame only, at document start, so the observer is in place before the page sets lang.
  auto* script = webkit_user_script_new(kLanguageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager, script);
  webkit_user_script_unref(script);
}

// Signals are connected with `this`, so this object must outlive the view.
void PageDialogs::attach(WebKitWebView* view, GtkWindow* parent, bool inspector) {
  parent_ = parent;
  inspector_ = inspector;
  g_signal_connect(view, "script-dialog", G_CALLBACK(&PageDialogs::on_script_dialog), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&PageDialogs::on_context_menu), this);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(&PageDialogs::on_file_chooser), this);
}

void PageDialogs::on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A non-string message is ignored and the last language stays.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // Assigning copies the view into language_ before g_free releases the text it may point into;
  // this order is needed.
  static_cast<PageDialogs*>(data)->language_ = page_language_code(text);
  g_free(text);
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(script);
  // The leave-page question carries WebKit's own text; the page never asks it.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;

  // Labels and direction follow the language at opening time; a later change does not relabel an
  // open dialog.
  const auto labels = dialog_labels(self->language_);
  GtkWidget* dialog =
      gtk_message_dialog_new(self->parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), self->title_.c_str());
  // Alert has OK only; confirm and prompt get Cancel first.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), labels.cancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), labels.accept, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  // The reference keeps the request valid while the user answers later; returning TRUE below makes
  // WebKit wait.
  auto* open = new OpenDialog{webkit_script_dialog_ref(script), nullptr, &self->open_};
  self->open_.push_back(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), open->entry);
  }
  // After the entry is added, so the entry gets the direction too.
  set_direction_deep(dialog, self->language_ == "ar" ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), open);
  gtk_widget_show_all(dialog);
  return TRUE;
}

void PageDialogs::cancel_open() {
  // Destroying one answers it (on_dialog_destroy) and takes it off the list.
  while (!open_.empty()) gtk_widget_destroy(open_.back());
}

// The page is an application, not a document to navigate: no menu, except
// "Inspect Element" where developer tools are on.
gboolean PageDialogs::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                      gpointer data) {
  // Without developer tools TRUE suppresses the menu entirely.
  if (!static_cast<PageDialogs*>(data)->inspector_) return TRUE;
  // Walks from the end so removing an item does not shift the positions still to visit.
  for (guint index = webkit_context_menu_get_n_items(menu); index > 0; --index) {
    auto* item = webkit_context_menu_get_item_at_position(menu, index - 1);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
      webkit_context_menu_remove(menu, item);
  }
  // TRUE when nothing is left, so no empty menu opens.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

namespace {

// The title and accept button of the system's file dialog, as the page's own dialogs are labelled.
struct FileDialogLabels {
  const char* title;
  const char* accept;
};

// Example: save in "fr" gives "Enregistrer le fichier" and "Enregistrer"; an unknown language gets
// Arabic.
FileDialogLabels file_dialog_labels(GtkFileChooserAction action, std::string_view language) {
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    if (language == "fr") return {"Enregistrer le fichier", "Enregistrer"};
    if (language == "en") return {"Save the file", "Save"};
    return {"حفظ الملف", "حفظ"};
  }
  if (language == "fr") return {"Ouvrir un fichier", "Ouvrir"};
  if (language == "en") return {"Open a file", "Open"};
  return {"فتح ملف", "فتح"};
}

// One file input waiting on its open dialog.
struct PendingOpen {
  // Referenced in on_file_chooser, dropped in on_open_response.
  WebKitFileChooserRequest* request;
  GtkFileChooserNative* chooser;
};

// Any response but accept cancels the request, so each file input is answered and freed exactly
// once.
void on_open_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<PendingOpen*>(data);
  GSList* files =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(pending->chooser)) : nullptr;
  if (files) {
    std::vector<const gchar*> paths;
    for (GSList* file = files; file; file = file->next) paths.push_back(static_cast<const gchar*>(file->data));
    // WebKit takes a null-terminated array; the strings belong to `files`, freed only after the
    // call.
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(pending->request, paths.data());
  } else {
    webkit_file_chooser_request_cancel(pending->request);
  }
  g_slist_free_full(files, g_free);
  // Drops the chooser made by new_file_dialog; pending is gone after this.
  g_object_unref(pending->chooser);
  g_object_unref(pending->request);
  delete pending;
}

}  // namespace

// The caller owns the returned chooser; its Cancel label is the one script dialogs use.
GtkFileChooserNative* new_file_dialog(GtkWindow* parent, GtkFileChooserAction action, std::string_view language) {
  const auto labels = file_dialog_labels(action, language);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(labels.title, parent, action, labels.accept, dialog_labels(language).cancel);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return chooser;
}

// The page's file inputs (backup import, product picture, logo) open the
// system's dialog in the page's language, with what the input accepts.
gboolean PageDialogs::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  GtkFileChooserNative* chooser = new_file_dialog(self->parent_, GTK_FILE_CHOOSER_ACTION_OPEN, self->language_);
  auto* chooser_view = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(chooser_view, webkit_file_chooser_request_get_select_multiple(request));
  // The filter built from the input's accepted types is also made current, so the dialog opens
  // filtered.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser_view, filter);
    gtk_file_chooser_set_filter(chooser_view, filter);
  }
  auto* pending = new PendingOpen{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), chooser};
  g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // TRUE tells WebKit the request is answered later, from on_open_response.
  return TRUE;
}

}  // namespace sorvel::shell
