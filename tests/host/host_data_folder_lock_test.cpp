// The data folder's lock: one copy of the program per folder, held by the
// program and by the database service it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "host/data_folder_lock.hpp"
#include "host/database_service.hpp"
#include "host_fakes.hpp"

namespace fs = std::filesystem;
using namespace sorvel::host;
using namespace std::chrono_literals;
using State = DataFolderLock::State;

namespace {

class FolderLockTest : public ::testing::Test {
 protected:
  fakes::TempFolder temp_;
  fs::path data_ = temp_.path / "data" / "com.sorvelteam.dorovavi";
  fs::path lock_path_ = data_ / "sorvel-dorovavi.lock";
};

// take() on a thread of its own, so a start stuck on the lock's path fails
// the test instead of hanging it; none when it has not returned in time.
std::optional<DataFolderLock> take_unless_stuck(const fs::path& folder) {
  std::promise<DataFolderLock> taken;
  auto result = taken.get_future();
  std::thread([folder, taken = std::move(taken)]() mutable { taken.set_value(DataFolderLock::take(folder, 0ms)); })
      .detach();
  if (result.wait_for(30s) != std::future_status::ready) return std::nullopt;
  return result.get();
}

std::string read_text(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST_F(FolderLockTest, SecondCopyIsRefusedWhileTheFirstHoldsTheFolder) {
  auto first = DataFolderLock::take(data_, 0ms);
  ASSERT_EQ(first.state(), State::held);
  EXPECT_GE(first.fd(), 0);
  // Made for the lock, the user's alone.
  EXPECT_EQ(fs::status(data_ / "sorvel-dorovavi.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // flock takes each open of the file on its own, even in one process.
  auto second = DataFolderLock::take(data_, 200ms);
  EXPECT_EQ(second.state(), State::busy);
  EXPECT_EQ(second.fd(), -1);

  first = DataFolderLock();
  EXPECT_EQ(DataFolderLock::take(data_, 0ms).state(), State::held);
}

TEST_F(FolderLockTest, CopyThatIsClosingIsWaitedFor) {
  auto closing = DataFolderLock::take(data_, 0ms);
  ASSERT_EQ(closing.state(), State::held);
  std::thread release([&closing] {
    std::this_thread::sleep_for(300ms);
    closing = DataFolderLock();
  });
  auto next = DataFolderLock::take(data_, 20s);
  release.join();
  EXPECT_EQ(next.state(), State::held);
}

TEST_F(FolderLockTest, FolderWithoutALockFileToOpenIsNotRefused) {
  struct Case {
    const char* name;
    bool needs_permissions;  // root ignores a folder's modes
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"folder under a file", false,
       [this] {
         fs::create_directories(data_.parent_path().parent_path());
         std::ofstream(data_.parent_path()) << "a file";
       }},
      {"read-only folder without the file", true,
       [this] {
         fs::create_directories(data_);
         fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && ::geteuid() == 0) continue;
    fs::remove_all(temp_.path / "data");
    c.prepare();
    auto lock = DataFolderLock::take(data_, 0ms);
    EXPECT_EQ(lock.state(), State::unavailable);
    EXPECT_EQ(lock.fd(), -1);
    if (fs::is_directory(data_)) fs::permissions(data_, fs::perms::owner_all);
  }
}

// What another user can leave at the path is neither waited on nor written through.
TEST_F(FolderLockTest, LockPathThatIsNoRegularFileIsNotUsed) {
  const auto elsewhere = temp_.path / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO", [this] { ASSERT_EQ(::mkfifo(lock_path_.c_str(), 0400), 0); }, "not a regular file"},
      {"link to a file", [&] {
         std::ofstream(elsewhere) << "someone's file";
         fs::create_symlink(elsewhere, lock_path_);
       }, "Too many levels of symbolic links"},
      {"link to nothing", [&] { fs::create_symlink(elsewhere, lock_path_); }, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove(elsewhere);
    fs::create_directories(data_);
    c.prepare();
    const bool had_target = fs::exists(elsewhere);

    auto lock = take_unless_stuck(data_);
    ASSERT_TRUE(lock) << "take() did not return";
    EXPECT_EQ(lock->state(), State::unavailable);
    EXPECT_EQ(lock->fd(), -1);
    EXPECT_EQ(lock->why_not_held(), "the data folder is not held: " + lock_path_.string() + ": " + c.reason +
                                        "; another copy of the program could open it");
    EXPECT_EQ(fs::exists(elsewhere), had_target);
    if (had_target) EXPECT_EQ(read_text(elsewhere), "someone's file");
  }
}

TEST_F(FolderLockTest, ServiceLogSaysWhenTheFolderIsNotHeld) {
  const auto resources = temp_.path / "app";
  fakes::write_fake_runtime(resources, "exec cat");
  fs::create_directories(data_);
  ASSERT_EQ(::mkfifo(lock_path_.c_str(), 0400), 0);
  auto lock = take_unless_stuck(data_);
  ASSERT_TRUE(lock) << "take() did not return";
  ASSERT_EQ(lock->state(), State::unavailable);

  // The program goes on without the lock.
  auto backend = start_database_service(resources, data_, &*lock);
  ASSERT_TRUE(backend->is_ready()) << backend->failure_text();
  // One line, after the time as the service writes it.
  const auto log = read_text(data_ / "desktop-backend.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(log.ends_with("Z host: " + lock->why_not_held() + "\n")) << log;
}

TEST_F(FolderLockTest, ReadOnlyFolderWithItsLockFileIsStillLocked) {
  fs::create_directories(data_);
  std::ofstream(data_ / "sorvel-dorovavi.lock").close();
  fs::permissions(data_ / "sorvel-dorovavi.lock", fs::perms::owner_read);
  fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
  auto first = DataFolderLock::take(data_, 0ms);
  auto second = DataFolderLock::take(data_, 0ms);
  fs::permissions(data_, fs::perms::owner_all);
  EXPECT_EQ(first.state(), State::held);
  EXPECT_EQ(second.state(), State::busy);
}

TEST_F(FolderLockTest, ServiceKeepsTheFolderHeldUntilItEnds) {
  signal(SIGPIPE, SIG_IGN);
  const auto resources = temp_.path / "app";
  // cat in place of the shell: the lock must cross the service's own exec too.
  fakes::write_fake_runtime(resources, "exec cat");
  auto lock = DataFolderLock::take(data_, 0ms);
  ASSERT_EQ(lock.state(), State::held);
  auto backend = start_database_service(resources, data_, &lock);
  ASSERT_TRUE(backend->is_ready()) << backend->failure_text();
  EXPECT_EQ(read_text(data_ / "desktop-backend.log"), "");
  auto echoed = relay_database_request(*backend, "/api/database", "GET", std::nullopt);
  ASSERT_TRUE(echoed.ok) << echoed.error;

  lock = DataFolderLock();
  EXPECT_EQ(DataFolderLock::take(data_, 0ms).state(), State::busy);

  backend.reset();  // kills the service and waits for it
  EXPECT_EQ(DataFolderLock::take(data_, 0ms).state(), State::held);
}

}  // namespace
