/*
 * Carries the page's requests in from the socket and their answers back out. start launches a
 * reader and a writer thread that each hold the transport, so the socket closes only after both
 * loops return. The reader takes each fixed header, then path, method and body, in that order. It
 * answers a refused request itself and reads past it; a valid one goes to the main loop, where
 * serve_ runs. Answers from any thread queue under mutex_, and the writer sends them in queue
 * order. ended_ tells the writer that no more requests will come.
 */
#include "shell/page_transport.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "embed/utf8.hpp"
#include "host/large_buffer.hpp"
#include "host/request_limits.hpp"
#include "shell/transport_frame.hpp"

namespace sorvel::shell {

// A large body still on the socket, read by the thread that relays it. The
// reader thread waits until every holder has let it go, then reads and drops
// what is left, so the next request starts where it should.
class PageTransport::SocketBody final : public host::BodySource {
 public:
  SocketBody(int socket, std::uint64_t size) : socket_(socket), left_(size) {}

  // The body is read in pieces of at most kStreamedBody bytes. For 2.5 MiB left, the pieces are 1
  // MiB, 1 MiB, then 0.5 MiB, and the next call returns end. A failed read stays broken for every
  // later call.
  Read next(std::string& piece) override {
    if (broken_) return Read::broken;
    if (left_ == 0) return Read::end;
    const auto size = static_cast<std::size_t>(std::min(left_, kStreamedBody));
    piece.resize(size);
    if (!transport::receive_all(socket_, piece.data(), size)) {
      broken_ = true;
      return Read::broken;
    }
    left_ -= size;
    return Read::piece;
  }

  // What is still to come, so the relay can refuse an oversized body before it asks the service.
  std::optional<std::uint64_t> size() const override { return left_; }

  // Lends the body out; the last holder letting go wakes the reader.
  std::shared_ptr<host::BodySource> lend(const std::shared_ptr<SocketBody>& self) {
    // The returned pointer shares this object, but its deleter never deletes. It only marks the
    // body let go and wakes the reader. The captured self keeps the SocketBody alive until the
    // last lent copy is dropped.
    return std::shared_ptr<host::BodySource>(this, [self](host::BodySource*) {
      {
        std::lock_guard lock(self->mutex_);
        self->let_go_ = true;
      }
      self->wake_.notify_all();
    });
  }

  // The reader's part: false when the page's end closed before the body's end.
  bool wait_and_drop_rest() {
    {
      std::unique_lock lock(mutex_);
      // Until every holder lets go, the reader thread stays off the socket, so its reads never
      // interleave with the relay's. Afterwards it goes on from wherever the relay stopped.
      wake_.wait(lock, [this] { return let_go_; });
    }
    std::string piece;
    for (;;) {
      switch (next(piece)) {
        case Read::piece: continue;
        case Read::end: return true;
        case Read::broken: return false;
      }
    }
  }

 private:
  int socket_;
  std::uint64_t left_;
  bool broken_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool let_go_ = false;
};

std::shared_ptr<PageTransport> PageTransport::start(int socket, Serve serve) {
  std::shared_ptr<PageTransport> transport(new PageTransport(socket, std::move(serve)));
  std::thread([transport] { transport->read_loop(); }).detach();
  std::thread([transport] { transport->write_loop(); }).detach();
  return transport;
}

PageTransport::~PageTransport() { ::close(socket_); }

// shutdown rather than close makes the blocked receive and send calls fail, so both loops end,
// while the descriptor stays valid until the destructor.
void PageTransport::close() { ::shutdown(socket_, SHUT_RDWR); }

void PageTransport::answer(std::uint64_t id, bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back({id, ok, std::move(text)});
  }
  wake_.notify_one();
}

namespace {

// Reads and drops `size` bytes; false when the page's end closed first.
bool drop(int socket, std::uint64_t size) {
  // The buffer is at most 1 MiB. For a size of 0 the loop never runs and the result is true.
  std::string piece(static_cast<std::size_t>(std::min(size, kStreamedBody)), '\0');
  while (size > 0) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
    if (!transport::receive_all(socket, piece.data(), take)) return false;
    size -= take;
  }
  return true;
}

}  // namespace

void PageTransport::read_loop() {
  for (;;) {
    transport::RequestHeader header;
    if (!transport::receive_all(socket_, &header, sizeof header)) break;
    // A header with no body counts as 0 bytes, both for the limit and for reading past.
    const std::uint64_t body_size = header.body_size == transport::kNoBody ? 0 : header.body_size;
    // Refused whole and read past, so the page's next request is served.
    const char* refusal = header.path_size > transport::kMaxAddressPart || header.method_size > transport::kMaxAddressPart
                              ? transport::kAddressTooLongText
                          : body_size > host::kMaxRequestBodyBytes ? host::kBodyTooLargeText.data()
                                                                   : nullptr;
    if (refusal) {
      // Path, method and body are dropped in the order they arrive on the wire. Any failed read
      // ends the loop.
      if (!drop(socket_, header.path_size) || !drop(socket_, header.method_size) || !drop(socket_, body_size)) break;
      answer(header.id, false, refusal);
      continue;
    }
    auto* request = new Request{header.id, std::string(header.path_size, '\0'), std::string(header.method_size, '\0'), {}, {}};
    bool ok = transport::receive_all(socket_, request->path.data(), header.path_size) &&
              transport::receive_all(socket_, request->method.data(), header.method_size);
    // An invalid path or method has already been read in full, so only the body is left to skip.
    if (ok && (!utf8::is_valid(request->path) || !utf8::is_valid(request->method))) {
      delete request;
      if (!drop(socket_, body_size)) break;
      answer(header.id, false, transport::kAddressNotTextText);
      continue;
    }
    std::shared_ptr<SocketBody> streamed;
    // Only a body strictly above kStreamedBody streams. 3 MiB streams, while exactly 1 MiB is read
    // whole. A present but empty body becomes an empty string, not null.
    if (ok && header.body_size != transport::kNoBody && header.body_size > kStreamedBody) {
      streamed = std::make_shared<SocketBody>(socket_, header.body_size);
      request->body_source = streamed->lend(streamed);
    } else if (ok && header.body_size != transport::kNoBody) {
      request->body.emplace();
      host::reserve_text(*request->body, header.body_size);
      request->body->resize(header.body_size);
      ok = transport::receive_all(socket_, request->body->data(), header.body_size);
    }
    if (!ok) {
      delete request;
      break;
    }
    struct Posted {
      std::shared_ptr<PageTransport> transport;
      Request* request;
    };
    // The destroy notify frees the request after the callback has moved its contents out. It also
    // frees it when the source never runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* posted = static_cast<Posted*>(data);
          posted->transport->serve_(posted->transport, std::move(*posted->request));
          return G_SOURCE_REMOVE;
        },
        new Posted{shared_from_this(), request},
        [](gpointer data) {
          auto* posted = static_cast<Posted*>(data);
          delete posted->request;
          delete posted;
        });
    // The next header is read only after a streamed body is fully consumed. False means the socket
    // closed mid-body.
    if (streamed && !streamed->wait_and_drop_rest()) break;
  }
  {
    std::lock_guard lock(mutex_);
    // ended_ is set under the mutex so the writer's wait sees it.
    ended_ = true;
  }
  wake_.notify_one();
}

host::Invocation PageTransport::invocation(const std::shared_ptr<PageTransport>& transport, Request request) {
  host::Invocation invocation;
  invocation.name = "desktop_request";
  invocation.args["path"] = std::move(request.path);
  invocation.args["method"] = std::move(request.method);
  if (request.body_source) invocation.body_source = std::move(request.body_source);
  else if (request.body) invocation.args["body"] = std::move(*request.body);
  else invocation.args["body"] = nullptr;
  // The reply can come after the reader has ended. The captured transport keeps the socket open
  // until it is queued.
  invocation.respond = [transport, id = request.id](host::Reply result) {
    transport->answer(id, result.ok, std::move(result.value));
  };
  return invocation;
}

void PageTransport::write_loop() {
  bool open = true;
  for (;;) {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ended_ || !answers_.empty(); });
      // The writer returns only when ended_ is set and the queue is empty, so answers queued
      // earlier are still sent.
      if (answers_.empty()) return;
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    transport::AnswerHeader header{answer.id, answer.ok ? 1u : 0u, answer.text.size()};
    // After one failed send, open stays false, and later answers are taken off the queue and
    // discarded unsent. The shutdown makes the reader fail too, which eventually sets ended_.
    open = open && transport::send_all(socket_, &header, sizeof header) &&
           transport::send_all(socket_, answer.text.data(), answer.text.size());
    if (!open) ::shutdown(socket_, SHUT_RDWR);
  }
}

}  // namespace sorvel::shell
