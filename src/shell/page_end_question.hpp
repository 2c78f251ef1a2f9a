#pragma once
// What the program, and WebKit's page process on a signal, ask the page when
// it is to end: how many database requests it has on their way, marking it
// as ending; 0 from a page that is not the application's (yet).

namespace sorvel::shell {

// Nobody may be there to see a failure (a signal, a shutdown): the count alone.
inline constexpr const char* kAskPageToEnd =
    "typeof endDatabaseRequests === 'function' ? endDatabaseRequests(false) : 0";
// After a window's close: -1 says a request failed on its way; the page has
// stopped ending and shows the failure.
inline constexpr const char* kAskPageToEndKeepingOnFailure =
    "typeof endDatabaseRequests === 'function' ? endDatabaseRequests(true) : 0";

}  // namespace sorvel::shell
