#pragma once
// The pool that runs the blocking part of slow commands (a service round
// trip, a printer query, the wait for a print outcome), so neither the main
// thread nor a caller ever waits on a pipe, a process or a printer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel::host {

class WorkerPool {
 public:
  // Grows up to `max_threads` threads; idle threads are reused. Work beyond
  // that waits in order. Blocking waits may hold a thread for long, so keep
  // the cap generous.
  explicit WorkerPool(std::size_t max_threads = 64);
  ~WorkerPool();  // finishes queued work, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Never blocks the caller. A task that throws is caught and reported to stderr.
  void submit(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace sorvel::host
