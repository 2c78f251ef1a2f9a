#include "host/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "host/paths.hpp"

namespace sorvel::host {

DataFolderLock DataFolderLock::take(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  DataFolderLock lock;
  std::error_code ec;
  create_data_folder(folder, ec);
  if (ec) return lock;
  const auto path = folder / kLockFileName;
  lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A read-only folder still holds a lock file left there earlier: flock needs no write access.
  if (lock.fd_ < 0) lock.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock.fd_ < 0) return lock;

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
      lock.state_ = State::held;
      return lock;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return lock;  // a file system without locks: no copy can hold it
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.state_ = State::busy;
      return lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : state_(std::exchange(other.state_, State::unavailable)), fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = std::exchange(other.state_, State::unavailable);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::string folder_in_use_text(const std::filesystem::path& folder) {
  return std::string(kFolderInUseText) + ": " + folder.string();
}

}  // namespace sorvel::host
