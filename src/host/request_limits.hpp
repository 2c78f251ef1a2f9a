#pragma once
// The one ceiling for a request body on every route (browser mode, the page
// transport, the origin route), checked before the database service is asked.
// Years of orders with pictured products stay well below it, and the service
// can still parse and store a state of this size.
#include <cstddef>
#include <string_view>

namespace sorvel::host {

inline constexpr std::size_t kMaxRequestBodyBytes = std::size_t{256} << 20;

// Shown to the user when a body is above the ceiling; nothing was stored.
inline constexpr std::string_view kBodyTooLargeText =
    "البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.";

}  // namespace sorvel::host
