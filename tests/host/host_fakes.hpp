#pragma once
// Test doubles of the host core: a shell without a display (work posted to
// the "main thread" waits in a queue that the test runs; full screen and the
// link opener are recorded), recorded replies, and fake service runtimes.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/invocation.hpp"
#include "host/shell_interface.hpp"

namespace sorvel::host::fakes {

class FakeShell : public Shell {
 public:
  std::optional<std::string> run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
    return std::nullopt;
  }
  bool is_fullscreen(std::string_view) override { return fullscreen; }
  void set_fullscreen(std::string_view, bool value) override {
    if (fullscreen_error) throw std::runtime_error(*fullscreen_error);
    fullscreen = value;
  }
  std::optional<std::string> print_page(std::string_view, const std::string&,
                                        std::function<void(PrintCompletion)>) override {
    return std::string("no printing here");
  }
  std::optional<std::string> open_with_default_handler(const std::string& uri) override {
    opened.push_back(uri);
    return opener_error;
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Runs what has been posted, waiting up to `timeout` for at least one item.
  std::size_t run_posted(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
      batch.swap(queue_);
    }
    for (auto& work : batch) work();
    return batch.size();
  }

  bool fullscreen = true;
  std::optional<std::string> fullscreen_error;
  std::vector<std::string> opened;
  std::optional<std::string> opener_error;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// An invocation whose replies are collected.
struct Recorded {
  std::vector<Reply> replies;
  Invocation make(std::string name, nlohmann::json args) {
    Invocation invocation;
    invocation.name = std::move(name);
    invocation.args = std::move(args);
    invocation.respond = [this](Reply reply) { replies.push_back(std::move(reply)); };
    return invocation;
  }
};

// A temporary folder, removed with everything in it.
struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/sorvel-host-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A runtime folder under `resources` whose node program is a shell script.
inline void write_fake_runtime(const std::filesystem::path& resources, const std::string& script,
                               const std::string& sidecar = "") {
  std::filesystem::create_directories(resources / "runtime");
  std::ofstream(resources / "runtime" / "node") << "#!/bin/sh\n" << script << "\n";
  std::filesystem::permissions(resources / "runtime" / "node", std::filesystem::perms::owner_all);
  std::ofstream(resources / "runtime" / "sidecar.mjs") << sidecar;
}

}  // namespace sorvel::host::fakes
