#pragma once
// While the desktop program runs it holds logind's delay lock on shutdown,
// as desktop programs do that must finish writing: a shutdown then waits
// (up to logind's own delay limit) until the program has answered what is on
// its way and ended. logind's PrepareForShutdown(true) asks it to end; the
// lock goes with the process. Without a system bus or logind (a container, a
// test machine) the program runs as before and says so once in its log; the
// same when the system bus goes away while it runs.
#include <functional>
#include <string>

#include <gio/gio.h>

namespace sorvel::shell {

class ShutdownLock {
 public:
  using Shutdown = std::function<void()>;
  using Log = std::function<void(const std::string&)>;

  // `who`: the program's name, as logind lists the lock's holder.
  ShutdownLock(std::string who, Shutdown shutdown, Log log)
      : who_(std::move(who)), shutdown_(std::move(shutdown)), log_(std::move(log)) {}
  ShutdownLock(const ShutdownLock&) = delete;
  ShutdownLock& operator=(const ShutdownLock&) = delete;

  // Main thread: asks for the lock and listens for the shutdown, without waiting.
  void take();

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_inhibit(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error, gpointer self);
  static void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer self);
  void not_held(const std::string& why);

  std::string who_;
  Shutdown shutdown_;
  Log log_;
  GDBusConnection* bus_ = nullptr;
  int fd_ = -1;  // the lock: held while open
  bool asked_ = false;
  bool said_not_held_ = false;  // the log says it once
};

}  // namespace sorvel::shell
