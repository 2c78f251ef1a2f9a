#pragma once
// Where the program's own files and the user's data live.
#include <filesystem>
#include <string_view>

namespace sorvel::host {

// Names the data folder under the user's data home.
inline constexpr std::string_view kApplicationIdentifier = "com.sorvelteam.dorovavi";

// The folder of the running executable. Throws std::runtime_error with the reason.
std::filesystem::path resource_folder();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share, joined with the identifier.
// Throws std::runtime_error with the reason. Does not create it.
std::filesystem::path data_folder();

}  // namespace sorvel::host
