#pragma once
// One copy of the program per data folder: an flock on a file in the folder.
// The lock belongs to the open file description, so the database service,
// which inherits it, keeps the folder held until it has ended too.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel::host {

inline constexpr std::string_view kLockFileName = "sorvel-dorovavi.lock";
inline constexpr std::string_view kFolderInUseText = "البرنامج مفتوح بالفعل على مجلد البيانات هذا";

// A copy that is closing keeps the folder while its service finishes its last write.
inline constexpr std::chrono::milliseconds kFolderLockWait{3000};

class DataFolderLock {
 public:
  enum class State {
    held,         // this copy holds the folder
    busy,         // another copy holds it
    unavailable,  // no lock file could be used or locked: the program goes on without one
  };

  // Creates the folder when missing, opens (or creates) the lock file and
  // takes the lock, trying again for up to `wait` while another copy holds it.
  // Only a regular file at the lock's path is used, never one behind a link.
  static DataFolderLock take(const std::filesystem::path& folder, std::chrono::milliseconds wait = kFolderLockWait);

  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;

  State state() const { return state_; }
  bool busy() const { return state_ == State::busy; }
  // The held lock's descriptor (close-on-exec), -1 when none is held.
  int fd() const { return state_ == State::held ? fd_ : -1; }
  // When unavailable: why, as the service's log then says it; empty otherwise.
  const std::string& why_not_held() const { return why_not_held_; }

 private:
  State state_ = State::unavailable;
  int fd_ = -1;
  std::string why_not_held_;
};

// Why a second copy on `folder` does not start.
std::string folder_in_use_text(const std::filesystem::path& folder);

}  // namespace sorvel::host
