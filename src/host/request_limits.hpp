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
// save at the ceiling goes from the page's stringify to SQLite's commit in
// about 10 s here (a year of orders, 40 MB, in about 1.5 s); a slow machine
// takes several times that, and one more save may wait its turn behind it.
// It stays below the 90 s a session's logout (systemd) gives a program
// before killing it.
inline constexpr std::chrono::seconds kEndWaitLimit{60};

}  // namespace sorvel::host
