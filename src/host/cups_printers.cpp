#include "host/cups_printers.hpp"

#include <cups/cups.h>

namespace sorvel::host {

namespace {

// Instances ("queue/instance", option sets from lpoptions) are left out: the
// print operation finds printers among the queues alone, so such a name could
// be listed but never printed to.
bool is_queue(const cups_dest_t& dest) { return dest.instance == nullptr; }

// What the user can do about it first, the system's words after.
const std::string kSchedulerDown = "خدمة الطباعة (CUPS) لا تعمل؛ شغّلها ثم أعد المحاولة";
// The system's English words sit inside an Arabic sentence: isolated, they
// keep their own order and the brackets around them stay in place.
const std::string kIsolateStart = "\u2068";  // FIRST STRONG ISOLATE
const std::string kIsolateEnd = "\u2069";    // POP DIRECTIONAL ISOLATE

std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  std::string error = text && *text ? text : "CUPS error " + std::to_string(static_cast<int>(cupsLastError()));
  // libcups words a scheduler that is not running as a bare socket error.
  if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
    error = kSchedulerDown + " (" + kIsolateStart + "the CUPS scheduler at " + std::string(cupsServer()) +
            " cannot be reached: " + error + kIsolateEnd + ")";
  return error;
}

// libcups reports an unreachable scheduler only through its last error: the
// destination list just comes back empty. A scheduler that answered "none"
// (not-found) is an empty list, not a failure.
bool query_failed(int count) {
  if (count > 0) return false;
  const ipp_status_t status = cupsLastError();
  return status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND;
}

struct Destinations {
  cups_dest_t* dests = nullptr;
  int count = 0;
  Destinations() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
  ~Destinations() { cupsFreeDests(count, dests); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;
};

class CupsPrinterSystem final : public PrinterSystem {
 public:
  PrinterList list_printers() override {
    Destinations found;
    PrinterList list;
    if (query_failed(found.count)) {
      list.error = last_cups_error();
      return list;
    }
    for (int i = 0; i < found.count; ++i)
      if (is_queue(found.dests[i])) list.names.push_back(found.dests[i].name);
    return list;
  }

  std::optional<std::string> unready_reason(const std::string& name) override {
    Destinations found;
    if (query_failed(found.count)) return last_cups_error();
    for (int i = 0; i < found.count; ++i) {
      const cups_dest_t& dest = found.dests[i];
      // Byte for byte, as listed: the print operation looks the name up the same way.
      if (!is_queue(dest) || dest.name != name) continue;
      const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
      if (state && std::string(state) == std::to_string(IPP_PSTATE_STOPPED))
        return "the printer \"" + name + "\" is stopped";
      const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
      if (accepting && std::string(accepting) != "true")
        return "the printer \"" + name + "\" is not accepting jobs";
      return std::nullopt;
    }
    return "no printer named \"" + name + "\" is known to CUPS";
  }
};

}  // namespace

PrinterSystem& cups_printer_system() {
  static CupsPrinterSystem system;
  return system;
}

}  // namespace sorvel::host
