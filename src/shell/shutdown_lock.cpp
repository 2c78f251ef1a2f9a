#include "shell/shutdown_lock.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace sorvel::shell {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kWhy = "حفظ بيانات المطعم قبل إيقاف تشغيل الجهاز";

std::string text_of(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

void ShutdownLock::take() { g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &ShutdownLock::on_bus, this); }

void ShutdownLock::not_held(const std::string& why) {
  if (said_not_held_) return;
  said_not_held_ = true;
  log_("a shutdown does not wait for a save on its way: logind's shutdown lock is not held (" + why + ")");
}

void ShutdownLock::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<ShutdownLock*>(data);
  GError* error = nullptr;
  self->bus_ = g_bus_get_finish(result, &error);
  if (!self->bus_) {
    self->not_held("no system bus: " + text_of(error));
    return;
  }
  // The shared connection would end the program with SIGTERM when the bus
  // goes away (a restart of D-Bus); a point of sale runs on without the lock.
  g_dbus_connection_set_exit_on_close(self->bus_, FALSE);
  g_signal_connect(self->bus_, "closed", G_CALLBACK(&ShutdownLock::on_closed), self);
  // Only logind's own name may ask: the bus vouches for the sender.
  g_dbus_connection_signal_subscribe(self->bus_, kLogind, kManager, "PrepareForShutdown", kManagerPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, &ShutdownLock::on_prepare_for_shutdown, self, nullptr);
  g_dbus_connection_call_with_unix_fd_list(
      self->bus_, kLogind, kManagerPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", self->who_.c_str(), kWhy, "delay"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, &ShutdownLock::on_inhibit, self);
}

void ShutdownLock::on_inhibit(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<ShutdownLock*>(data);
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds, result, &error);
  if (!reply) {
    self->not_held(text_of(error));
    return;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // A duplicate closed on exec: the service and WebKit's processes do not keep the lock.
  if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) self->fd_ = g_unix_fd_list_get(fds, index, &error);
  if (fds) g_object_unref(fds);
  if (self->fd_ < 0) self->not_held(error ? text_of(error) : "no descriptor in logind's answer");
}

void ShutdownLock::on_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto* self = static_cast<ShutdownLock*>(data);
  // Nobody can tell the program of a shutdown any more: holding the lock
  // would only hold the shutdown up to logind's limit.
  if (self->fd_ >= 0) ::close(self->fd_);
  self->fd_ = -1;
  self->not_held(std::string("the system bus closed") + (error ? std::string(": ") + error->message : ""));
}

void ShutdownLock::on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                           GVariant* parameters, gpointer data) {
  auto* self = static_cast<ShutdownLock*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  // false: a shutdown called off. The end, once begun, goes on.
  if (!starting || self->asked_) return;
  self->asked_ = true;
  self->shutdown_();
}

}  // namespace sorvel::shell
