#include "host/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "host/paths.hpp"

namespace sorvel::host {

namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

std::string not_held(const std::filesystem::path& path, const std::string& reason) {
  return "the data folder is not held: " + path.string() + ": " + reason +
         "; another copy of the program could open it";
}

}  // namespace

DataFolderLock DataFolderLock::take(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  DataFolderLock lock;
  std::error_code ec;
  create_data_folder(folder, ec);
  if (ec) {
    lock.why_not_held_ = not_held(folder, ec.message());
    return lock;
  }
  const auto path = folder / kLockFileName;
  const auto give_up = [&lock, &path](const std::string& reason) {
    lock.why_not_held_ = not_held(path, reason);
    if (lock.fd_ >= 0) ::close(std::exchange(lock.fd_, -1));
    return std::move(lock);
  };
  // Anyone who can write to the folder may leave something at the path: a
  // link is never written through, and a FIFO must not hang the start.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  const int open_error = errno;  // a read-only folder's reason, not the fallback's "no such file"
  // A read-only folder still holds a lock file left there earlier: flock needs no write access.
  if (lock.fd_ < 0) lock.fd_ = ::open(path.c_str(), O_RDONLY | kFlags);
  if (lock.fd_ < 0) return give_up(system_text(open_error));
  struct stat st;
  if (::fstat(lock.fd_, &st) != 0) return give_up(system_text(errno));
  if (!S_ISREG(st.st_mode)) return give_up("not a regular file");

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
      lock.state_ = State::held;
      return lock;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return give_up(system_text(errno));  // a file system without locks: no copy can hold it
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
    : state_(std::exchange(other.state_, State::unavailable)),
      fd_(std::exchange(other.fd_, -1)),
      why_not_held_(std::move(other.why_not_held_)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = std::exchange(other.state_, State::unavailable);
    fd_ = std::exchange(other.fd_, -1);
    why_not_held_ = std::move(other.why_not_held_);
  }
  return *this;
}

std::string folder_in_use_text(const std::filesystem::path& folder) {
  return std::string(kFolderInUseText) + ": " + folder.string();
}

}  // namespace sorvel::host
