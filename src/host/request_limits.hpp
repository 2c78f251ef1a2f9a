#pragma once
// The one ceiling for a request body on every route (browser mode, the page
// transport, the origin route), checked before the database service is asked.
// Years of orders with pictured products stay well below it, and the service
// can still parse and store a state of this size.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace sorvel::host {

inline constexpr std::size_t kMaxRequestBodyBytes = std::size_t{256} << 20;

// Shown to the user when a body is above the ceiling; nothing was stored.
inline constexpr std::string_view kBodyTooLargeText =
    "البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.";

// How long the program, asked to end (its window closed, SIGTERM), waits for
// the database requests the page has begun before it ends all the same. A
// save at the ceiling took about 20 s from the page's text to SQLite's commit
// on a busy machine of two cores (a year of orders, 40 MB: under 2 s); this
// leaves room for a machine four to five times slower. A page that no longer
// answers at all keeps the program no longer than this.
inline constexpr std::chrono::seconds kEndWaitLimit{120};

}  // namespace sorvel::host
