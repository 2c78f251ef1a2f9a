#pragma once
// The program's entry: builds the configuration, launches the local database
// service, opens the main window and serves the page's commands.
namespace sorvel::shell {

// Does not return: exit code 0 when the main window closes, 101 after a fatal start-up failure.
[[noreturn]] void run_desktop_host();

}  // namespace sorvel::shell
