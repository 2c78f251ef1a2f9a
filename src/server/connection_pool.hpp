#pragma once
// The browser-mode server's connection threads, and a limit on how long one
// request may take to arrive. A client that sends its request a byte at a
// time would otherwise hold a thread for as long as it likes, and a hundred
// of them would leave none for the page.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel::server {

// From the start of a connection, or the end of its last answer, to the
// request read whole. A state of tens of MB arrives over the loopback in
// well under a second.
inline constexpr std::chrono::seconds kRequestReadLimit{10};

// Runs each connection on one of its threads, with the connection's read
// clock started. The library closes a connection whose read fails, which
// the clock makes happen once the limit has passed.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t threads, std::chrono::milliseconds read_limit);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> connection) override;
  void shutdown() override;

 private:
  void work();

  std::chrono::milliseconds read_limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// On a connection's thread, once an answer has been written: the next
// request on the same connection gets the whole limit again.
void restart_request_clock();

}  // namespace sorvel::server
