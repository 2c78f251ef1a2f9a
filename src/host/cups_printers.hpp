#pragma once
// The printer system as the printer commands see it: the destinations CUPS
// knows and whether one of them can take a job now. Tests replace it.
#include <optional>
#include <string>
#include <vector>

namespace sorvel::host {

struct PrinterList {
  std::vector<std::string> names;    // in the system's order, byte for byte
  std::optional<std::string> error;  // the system's text when the query failed
};

class PrinterSystem {
 public:
  virtual ~PrinterSystem() = default;
  // Blocking; asks the system afresh at every call.
  virtual PrinterList list_printers() = 0;
  // Blocking. The reason `name` cannot take a job now (unknown, stopped, not
  // accepting, or the system cannot be asked); nothing when it can.
  virtual std::optional<std::string> unready_reason(const std::string& name) = 0;
};

// The CUPS scheduler reached through libcups' default connection (CUPS_SERVER,
// client.conf or the local socket). Safe to call from any thread.
PrinterSystem& cups_printer_system();

}  // namespace sorvel::host
