#pragma once
// Where the program's own files and the user's data live.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace sorvel::host {

// Names the data folder under the user's data home.
inline constexpr std::string_view kApplicationIdentifier = "com.sorvelteam.dorovavi";

// The folder of the running executable. Throws std::runtime_error with the reason.
std::filesystem::path resource_folder();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share, joined with the identifier.
// Throws std::runtime_error with the reason. Does not create it.
std::filesystem::path data_folder();

// The folder and its missing parents; the folder itself, when created here,
// is the user's alone (the state it will hold carries the users' PINs).
void create_data_folder(const std::filesystem::path& folder, std::error_code& ec);

// The same, and a folder that exists already becomes the user's alone too:
// WebKit, or an earlier version of the program, may have made it readable by all.
void make_private_data_folder(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace sorvel::host
