/*
 * Puts the view and a centred message with a retry button in a stack that fills the window, and
 * watches the view's web process. When the process ends, the page is loaded again through load_.
 * If it ends within kEndedAgainWithinMicroseconds of the previous end, the message is shown
 * instead, in the language dialogs_ reports, and its button switches back to the page and loads
 * it. attach must run first, because it builds the widgets and connects both handlers to this
 * object.
 */
#include "shell/page_ended.hpp"

#include <iostream>

namespace sorvel::shell {

namespace {

const char* kPageChild = "page";
const char* kMessageChild = "ended";

// The text only goes to the log on standard error. Any reason besides the two named ones gets the
// general wording.
const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it used too much memory";
    default: return "it was ended";
  }
}

}  // namespace

// Any language other than fr or en gets the third pair of texts.
EndedTexts ended_texts(std::string_view language) {
  if (language == "fr")
    return {"L’écran du programme s’est arrêté deux fois en peu de temps.\nCe qui a été enregistré n’est pas perdu.",
            "Réessayer"};
  if (language == "en") return {"The program’s screen stopped twice in a short time.\nWhat was saved is not lost.", "Retry"};
  return {"توقفت شاشة البرنامج مرتين في وقت قصير.\nما تم حفظه لم يضِع.", "إعادة المحاولة"};
}

void PageEnded::attach(GtkWindow* window, WebKitWebView* view, std::function<void()> load) {
  load_ = std::move(load);
  stack_ = gtk_stack_new();
  // When GTK destroys the stack with the window, stack_ turns null. on_terminated checks this
  // before touching any widget.
  g_object_add_weak_pointer(G_OBJECT(stack_), reinterpret_cast<gpointer*>(&stack_));
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view), kPageChild);

  message_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_set_halign(message_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(message_, GTK_ALIGN_CENTER);
  label_ = gtk_label_new(nullptr);  // one line a sentence, as the texts break them
  gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
  button_ = gtk_button_new();
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_widget_set_can_default(button_, TRUE);
  g_signal_connect(button_, "clicked", G_CALLBACK(&PageEnded::on_retry), this);
  gtk_box_pack_start(GTK_BOX(message_), label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(message_), button_, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(stack_), message_, kMessageChild);

  gtk_container_add(GTK_CONTAINER(window), stack_);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&PageEnded::on_terminated), this);
}

void PageEnded::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageEnded*>(data);
  if (!self->stack_) return;  // the window is going
  const gint64 now = g_get_monotonic_time();
  // last_end_ is still 0 at the first end, so that end always reloads. It is updated at every end,
  // including one that shows the message. Ends at 10 s and 35 s are 25 s apart, under 30 s, so the
  // second shows the message.
  const bool again = self->last_end_ != 0 && now - self->last_end_ < kEndedAgainWithinMicroseconds;
  self->last_end_ = now;
  if (again) {
    std::cerr << "the page's web process ended again (" << reason_text(reason) << "): the window offers to try again\n";
    self->show_message();
    return;
  }
  std::cerr << "the page's web process ended (" << reason_text(reason) << "): loading the page again\n";
  self->load_();
}

void PageEnded::show_message() {
  const auto language = dialogs_.language();
  const auto texts = ended_texts(language);
  gchar* markup = g_markup_printf_escaped("<span size=\"x-large\">%s</span>", texts.message);
  gtk_label_set_markup(GTK_LABEL(label_), markup);
  g_free(markup);
  gtk_button_set_label(GTK_BUTTON(button_), texts.retry);
  // Only ar is laid out right to left; every other language is left to right.
  set_direction_deep(message_, language == "ar" ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), kMessageChild);
  gtk_widget_grab_default(button_);
  gtk_widget_grab_focus(button_);
}

void PageEnded::on_retry(GtkButton*, gpointer data) {
  auto* self = static_cast<PageEnded*>(data);
  // The view is shown again before it loads, so the load is seen. Another end within the window of
  // the last recorded end brings the message back.
  gtk_stack_set_visible_child_name(GTK_STACK(self->stack_), kPageChild);
  self->load_();
}

}  // namespace sorvel::shell
