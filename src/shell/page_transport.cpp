#include "shell/page_transport.hpp"

#include <glib.h>
#include <unistd.h>

#include <thread>

#include "host/large_buffer.hpp"
#include "shell/transport_frame.hpp"

namespace sorvel::shell {

void PageTransport::start(int socket, Serve serve) {
  std::shared_ptr<PageTransport> transport(new PageTransport(socket, std::move(serve)));
  std::thread([transport] { transport->read_loop(); }).detach();
  std::thread([transport] { transport->write_loop(); }).detach();
}

PageTransport::~PageTransport() { ::close(socket_); }

void PageTransport::answer(std::uint64_t id, bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back({id, ok, std::move(text)});
  }
  wake_.notify_one();
}

void PageTransport::read_loop() {
  for (;;) {
    transport::RequestHeader header;
    if (!transport::receive_all(socket_, &header, sizeof header)) break;
    // A request no page sends ends the transport: the web process is not the page's own.
    if (header.path_size > transport::kMaxAddressPart || header.method_size > transport::kMaxAddressPart) break;
    auto* request = new Request{header.id, std::string(header.path_size, '\0'), std::string(header.method_size, '\0'), {}};
    bool ok = transport::receive_all(socket_, request->path.data(), header.path_size) &&
              transport::receive_all(socket_, request->method.data(), header.method_size);
    if (ok && header.body_size != transport::kNoBody) {
      try {
        request->body.emplace();
        host::reserve_text(*request->body, header.body_size);
        request->body->resize(header.body_size);
      } catch (const std::exception&) {
        ok = false;  // more than this process can hold
      }
      ok = ok && transport::receive_all(socket_, request->body->data(), header.body_size);
    }
    if (!ok) {
      delete request;
      break;
    }
    struct Posted {
      std::shared_ptr<PageTransport> transport;
      Request* request;
    };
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
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_one();
}

void PageTransport::write_loop() {
  bool open = true;
  for (;;) {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ended_ || !answers_.empty(); });
      if (answers_.empty()) return;
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    transport::AnswerHeader header{answer.id, answer.ok ? 1u : 0u, answer.text.size()};
    open = open && transport::send_all(socket_, &header, sizeof header) &&
           transport::send_all(socket_, answer.text.data(), answer.text.size());
    if (!open) ::shutdown(socket_, SHUT_RDWR);
  }
}

}  // namespace sorvel::shell
