/*
 * Finds the executable's folder and the user's data folder, and creates the data folder so that
 * only its owner can use it. data_folder only builds the path. create_data_folder or
 * make_private_data_folder must then make it exist, and the second one also narrows a folder that
 * already exists to 0700.
 */
#include "host/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sorvel::host {

std::filesystem::path resource_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("unable to find the executable's folder: " + ec.message());
  return exe.parent_path();
}

std::filesystem::path data_folder() {
  // Relative values of XDG_DATA_HOME are invalid and ignored, as the XDG rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kApplicationIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') throw std::runtime_error("unable to find the user's data folder: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / kApplicationIdentifier;
}

void create_data_folder(const std::filesystem::path& folder, std::error_code& ec) {
  // is_directory can leave ec set for a missing path, so ec is cleared before anything is created.
  if (std::filesystem::is_directory(folder, ec)) return;
  ec.clear();
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return;
  // mkdir creates the folder as 0700, less the umask. An EEXIST caused by a concurrent creation is
  // not reported as an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
}

void make_private_data_folder(const std::filesystem::path& folder, std::error_code& ec) {
  create_data_folder(folder, ec);
  // chmod runs even when the folder already existed, because create_data_folder leaves an existing
  // folder's mode unchanged.
  if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec.assign(errno, std::generic_category());
}

}  // namespace sorvel::host
