#include "shell/desktop_host.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "embed/embedded_files.hpp"
#include "host/data_folder_lock.hpp"
#include "host/dispatch.hpp"
#include "host/large_buffer.hpp"
#include "host/paths.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_dialogs.hpp"

namespace sorvel::shell {

namespace {

constexpr int kFatalExitCode = 101;

// With a `title` (GTK is up), the message is also shown in a dialog, as
// `shown` when given, and the program ends once it is closed: started from a
// menu, there is no terminal.
[[noreturn]] void fatal(const std::string& message, const char* title = nullptr, const std::string& shown = {}) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (title) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               (shown.empty() ? message : shown).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_add_button(GTK_DIALOG(dialog), dialog_labels("ar").accept, GTK_RESPONSE_OK);
    set_direction_deep(dialog, GTK_TEXT_DIR_RTL);
    gtk_dialog_run(GTK_DIALOG(dialog));
  }
  std::_Exit(kFatalExitCode);
}

struct ContextSlot {
  std::optional<config::ApplicationContext> context;
  std::optional<std::string> failure;
};

void* create_context(void* data) {
  pthread_setname_np(pthread_self(), "sorvel-context");
  auto* slot = static_cast<ContextSlot*>(data);
  try {
    slot->context = config::create_application_context(embed::embedded_table());
  } catch (const std::exception& e) {
    slot->failure = e.what();
  } catch (...) {
    slot->failure = "unknown error";
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
config::ApplicationContext build_context() {
  ContextSlot slot;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
      pthread_create(&thread, &attr, create_context, &slot) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (slot.failure || !slot.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 slot.failure.value_or("no context").c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }
  return std::move(*slot.context);
}

}  // namespace

void run_desktop_host() {
  // A write to a service that has gone is an error text, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  // Each exchange with the service may hold a whole state several times over
  // (body, request line, answer) on several threads; such buffers go back to
  // the system when freed instead of staying in per-thread arenas. The
  // browser-mode server sets its own policy.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(host::kLargeBuffer));

  // Lives for the whole process; the normal exit releases nothing (the
  // service then ends by itself on end of file).
  auto* context = new config::ApplicationContext(build_context());
  // The launch-failure message: this, then the reason.
  const std::string cannot_start = "تعذر تشغيل " + context->identity.product_name + ": ";

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    fatal(cannot_start + "cannot open display: " + (display ? display : ""));
  }

  // The data folder is this copy's before anything touches it; a copy that
  // finds another holding it opens nothing. Held until the process ends.
  auto* folder_lock = new host::DataFolderLock();
  try {
    const auto data_dir = host::data_folder();
    // Private first, before WebKit could create it readable by all; a folder
    // of the user's left read-only can then take the lock too.
    std::error_code ec;
    host::make_private_data_folder(data_dir, ec);
    *folder_lock = host::DataFolderLock::take(data_dir);
    // On screen the path is isolated left to right, or the Arabic sentence around it moves its slashes.
    if (folder_lock->busy())
      fatal(cannot_start + host::folder_in_use_text(data_dir), context->identity.product_name.c_str(),
            cannot_start + host::folder_in_use_text("\u2066" + data_dir.string() + "\u2069"));
  } catch (const std::exception&) {
    // No data folder: the service launch reports this text to the page.
  }

  // Once the program can open its window, the service starts and reads the
  // state ahead of the page while WebKit and the page get ready: that read
  // is the longest step of a start-up with a year of orders stored.
  auto* pool = new host::WorkerPool(64);
  auto backend = host::start_database_service(folder_lock);
  host::read_state_ahead(*backend, *pool);

  std::filesystem::path resource_dir;
  std::optional<std::filesystem::path> web_data_dir;
  try {
    resource_dir = host::resource_folder();
    web_data_dir = host::data_folder() / "webview";
  } catch (const std::exception&) {
    // The service launch reports this text to the page; the window still opens.
  }

  auto* desktop = static_cast<host::DesktopHost*>(nullptr);
  auto* shell = new GtkShell(*context, resource_dir, web_data_dir,
                             [&desktop](host::Invocation& invocation) {
                               return host::dispatch_desktop_command(*desktop, invocation);
                             });
  desktop = new host::DesktopHost{*shell, *pool, std::move(backend)};

  // Ready: the window, ahead of every other source, so that a test driver's
  // session, already connected, finds it in place.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->create_main_window();
        return G_SOURCE_REMOVE;
      },
      shell, nullptr);

  shell->run();
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace sorvel::shell
