#include "server/connection_pool.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace sorvel::server {

namespace {

using Clock = std::chrono::steady_clock;

// The connection this thread is serving; none on other threads.
struct RequestClock {
  bool running = false;
  Clock::time_point deadline;
  std::chrono::milliseconds limit{0};
};
thread_local RequestClock t_clock;

}  // namespace

ConnectionPool::ConnectionPool(std::size_t threads, std::chrono::milliseconds read_limit) : read_limit_(read_limit) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> connection) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(connection));
  }
  ready_.notify_one();
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void ConnectionPool::work() {
  for (;;) {
    std::function<void()> connection;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
    }
    t_clock = {true, Clock::now() + read_limit_, read_limit_};
    connection();
    t_clock.running = false;
  }
}

void restart_request_clock() {
  if (t_clock.running) t_clock.deadline = Clock::now() + t_clock.limit;
}

}  // namespace sorvel::server

// The library reads requests with recv() only, from the connection's
// thread, each time its poll reports data. This definition takes the place
// of the C library's for the library (the program's own symbol is found
// first), so a request that is still arriving after its limit fails as a
// broken read. Threads not serving a connection read as usual.
extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  const auto& clock = sorvel::server::t_clock;
  if (clock.running && sorvel::server::Clock::now() > clock.deadline) {
    errno = ETIMEDOUT;
    return -1;
  }
  return ::syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr, nullptr);
}
