/*
 * Entry point: runs the desktop host, then returns zero.
 */
#include "shell/desktop_host.hpp"

int main() { sorvel::shell::run_desktop_host(); }
