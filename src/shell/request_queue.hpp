#pragma once
// The service requests of the one page, dispatched one at a time in the
// order the page sent them, whichever route each took: dispatched at once,
// the pool's threads race for the service and an earlier save can land
// after a later one. The next request goes once the one before has replied.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "host/invocation.hpp"

namespace sorvel::shell {

class RequestQueue : public std::enable_shared_from_this<RequestQueue> {
 public:
  // Main thread: hands one request on; it replies through its respond.
  using Dispatch = std::function<void(host::Invocation)>;
  // Any thread: runs the work on the main thread later.
  using Post = std::function<void(std::function<void()>)>;

  struct Place {
    std::optional<host::Invocation> invocation;
    bool given_up = false;
  };

  static std::shared_ptr<RequestQueue> create(Dispatch dispatch, Post post) {
    return std::shared_ptr<RequestQueue>(new RequestQueue(std::move(dispatch), std::move(post)));
  }

  // Main thread: a place in line for a request whose body is still arriving.
  std::shared_ptr<Place> reserve() {
    line_.push_back(std::make_shared<Place>());
    return line_.back();
  }
  // Main thread: the request of a place, or nothing when it failed on its way in (it then leaves the line).
  void fill(const std::shared_ptr<Place>& place, std::optional<host::Invocation> invocation) {
    if (invocation) place->invocation = std::move(invocation);
    else place->given_up = true;
    pump();
  }
  void add(host::Invocation invocation) { fill(reserve(), std::move(invocation)); }
  // Main thread: nothing in line, arriving or being served.
  bool idle() const { return !busy_ && line_.empty(); }

 private:
  // Ends a request's turn once it has replied, or once its reply can no longer come.
  struct Turn {
    std::weak_ptr<RequestQueue> queue;
    Post post;
    ~Turn() {
      post([queue = queue] {
        if (auto held = queue.lock()) {
          held->busy_ = false;
          held->pump();
        }
      });
    }
  };

  RequestQueue(Dispatch dispatch, Post post) : dispatch_(std::move(dispatch)), post_(std::move(post)) {}

  void pump() {
    while (!busy_ && !line_.empty()) {
      auto& front = line_.front();
      if (front->given_up) {
        line_.pop_front();
        continue;
      }
      if (!front->invocation) return;  // its body is still arriving
      host::Invocation invocation = std::move(*front->invocation);
      line_.pop_front();
      busy_ = true;
      std::shared_ptr<Turn> turn(new Turn{weak_from_this(), post_});
      invocation.respond = [respond = std::move(invocation.respond), turn](host::Reply reply) mutable {
        respond(std::move(reply));
        turn.reset();
      };
      dispatch_(std::move(invocation));
    }
  }

  Dispatch dispatch_;
  Post post_;
  std::deque<std::shared_ptr<Place>> line_;
  bool busy_ = false;
};

}  // namespace sorvel::shell
