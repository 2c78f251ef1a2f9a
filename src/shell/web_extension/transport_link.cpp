/*
 * Carries the page's calls to the host and their answers back over one socket, with a writer
 * thread and a reader thread around the main thread's map of calls. The main thread queues a call
 * with `send`. The writer converts the call's UTF-16 body to UTF-8 chunk by chunk and posts
 * `written`. The reader widens each answer into one reused UTF-16 buffer, posts `deliver`, and
 * waits until the main thread releases that buffer before it reads the next answer. A call is
 * erased from `calls_` only once both `answered` and `written` are set, and both are set on the
 * main thread.
 */
#include "shell/web_extension/transport_link.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "embed/utf8.hpp"
#include "host/large_buffer.hpp"
#include "host/request_limits.hpp"
#include "shell/transport_frame.hpp"

namespace sorvel::shell {

namespace {

// The size of one chunk the writer converts and sends, and of one piece the reader receives.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// A high surrogate at the last index, or one not followed by a low surrogate, is not a pair, so it
// is written as three bytes.
bool pair_at(const char16_t* chars, std::size_t length, std::size_t i) {
  return chars[i] >= 0xD800 && chars[i] < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 &&
         chars[i + 1] < 0xE000;
}

}  // namespace

// Counts bytes without writing them: 1 below 0x80, 2 below 0x800, 4 for a pair (skipping its
// second unit), 3 otherwise. For example, "aé😀" gives 1+2+4 = 7.
std::size_t Utf8Writer::size_of(const char16_t* chars, std::size_t length) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned c = chars[i];
    if (c < 0x80) size += 1;
    else if (c < 0x800) size += 2;
    else if (pair_at(chars, length, i)) {
      size += 4;
      ++i;
    } else size += 3;
  }
  return size;
}

std::size_t Utf8Writer::convert(const char16_t* chars, std::size_t length, std::size_t i, std::string& out,
                                std::size_t room) {
  out.resize(room);
  char* at = out.data();
  // Writing goes on only while `at` is at most room-4, so the widest sequence (four bytes) always
  // fits. A chunk can end up to three bytes short of `room`.
  char* end = at + room - 4;
  for (; i < length && at <= end; ++i) {
    unsigned c = chars[i];
    if (c < 0x80) {
      *at++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *at++ = static_cast<char>(0xC0 | (c >> 6));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (pair_at(chars, length, i)) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const unsigned point = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      ++i;
      *at++ = static_cast<char>(0xF0 | (point >> 18));
      *at++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (point & 0x3F));
    } else {
      *at++ = static_cast<char>(0xE0 | (c >> 12));
      *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Trims to the bytes written. The returned index is where the next chunk resumes, and a pair is
  // never split across chunks, since one iteration consumes both of its units.
  out.resize(static_cast<std::size_t>(at - out.data()));
  return i;
}

std::string Utf8Writer::whole(std::u16string_view text) {
  std::string out;
  // The exact size plus four, so the four-byte stopping rule never cuts the text short.
  convert(text.data(), text.size(), 0, out, size_of(text.data(), text.size()) + 4);
  return out;
}

std::size_t widen(const unsigned char* p, std::size_t size, char16_t* out) {
  const std::string_view text(reinterpret_cast<const char*>(p), size);
  char16_t* at = out;
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time: most of a state's text.
    while (size - i >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p + i, 8);
      // A byte with its high bit set leaves the fast path to the byte-by-byte code below.
      if (eight & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) at[k] = p[i + k];
      at += 8;
      i += 8;
    }
    if (i >= size) break;
    if (p[i] < 0x80) {
      *at++ = p[i++];
      continue;
    }
    std::size_t maximal;
    const std::size_t n = utf8::sequence_length(text, i, maximal);
    if (n == 0) {
      *at++ = 0xFFFD;
      i += maximal;
      continue;
    }
    // Keeps the lead byte's payload bits: a mask of 0x1F for n=2, 0x0F for n=3 and 0x07 for n=4.
    char32_t point = p[i] & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) point = (point << 6) | (p[i + k] & 0x3F);
    i += n;
    // For example, 0x1F600 - 0x10000 = 0xF600 becomes the units 0xD83D and 0xDE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      *at++ = static_cast<char16_t>(0xD800 + (point >> 10));
      *at++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      *at++ = static_cast<char16_t>(point);
    }
  }
  return static_cast<std::size_t>(at - out);
}

// Setting `consumed_` lets a reader that is waiting for the main thread go on and see `stopping_`.
// The shutdown wakes a thread blocked on the socket, and only then are both threads joined and the
// socket closed.
TransportLink::~TransportLink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    consumed_ = true;
  }
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  wake_.notify_all();
  read_wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TransportLink::start(int socket) {
  fd_ = socket;
  writer_ = std::thread([this] { write_loop(); });
  reader_ = std::thread([this] { read_loop(); });
}

// Only the raw pointer crosses to the writer, under the mutex. The map stays main-thread only and
// keeps ownership until `free_if_done`.
void TransportLink::send(std::unique_ptr<Call> call) {
  Call* raw = call.get();
  calls_[raw->id] = std::move(call);
  {
    std::lock_guard lock(mutex_);
    to_write_.push_back(raw);
  }
  wake_.notify_one();
}

void TransportLink::free_if_done(std::map<std::uint64_t, std::unique_ptr<Call>>::iterator at) {
  if (at->second->answered && at->second->written) calls_.erase(at);
}

// Writer thread. Returns a refusal when the call is not sent at all; `ok`
// turns false when the socket failed.
std::string_view TransportLink::write_call(const Call& call, bool& ok) {
  // The refusals come before any byte is sent, so a refused call leaves the stream's framing
  // intact.
  if (call.path.size() > transport::kMaxAddressPart || call.method.size() > transport::kMaxAddressPart)
    return transport::kAddressTooLongText;
  // The size goes in the header ahead of the body, so the chunks that follow must add up to
  // exactly this. `size_of` and `convert` treat surrogates alike, so they do.
  const std::uint64_t body_size = call.has_body ? Utf8Writer::size_of(call.chars, call.length) : transport::kNoBody;
  if (call.has_body && body_size > host::kMaxRequestBodyBytes) return host::kBodyTooLargeText;
  transport::RequestHeader header{call.id, call.path.size(), call.method.size(), body_size};
  ok = transport::send_all(fd_, &header, sizeof header) && transport::send_all(fd_, call.path.data(), call.path.size()) &&
       transport::send_all(fd_, call.method.data(), call.method.size());
  // Each chunk resumes where `convert` stopped, and the first failed send ends the loop.
  for (std::size_t i = 0; ok && call.has_body && i < call.length;) {
    i = Utf8Writer::convert(call.chars, call.length, i, buffer_, kChunk);
    ok = transport::send_all(fd_, buffer_.data(), buffer_.size());
  }
  return {};
}

void TransportLink::write_loop() {
  for (;;) {
    Call* call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !to_write_.empty(); });
      if (stopping_) return;
      call = to_write_.front();
      to_write_.pop_front();
    }
    bool ok = true;
    const auto refusal = write_call(*call, ok);
    // From here the call is the main thread's alone.
    hooks_.post([this, id = call->id, refusal] { written(id, refusal); });
    // A failed write shows as the end of the answers: the reader reports it.
    if (!ok) ::shutdown(fd_, SHUT_RDWR);
  }
}

// Runs on the main thread. A refused call fails here unless an answer has already reached it.
// `written` is set in every case, so an answered call can be freed.
void TransportLink::written(std::uint64_t id, std::string_view refusal) {
  auto at = calls_.find(id);
  if (at == calls_.end()) return;
  Call& call = *at->second;
  call.written = true;
  if (!refusal.empty() && !call.answered) {
    call.answered = true;
    hooks_.fail(call, refusal);
  }
  free_if_done(at);
}

// Answers are read one at a time into `wide_`; the reader waits until the
// main thread has taken the answer before it reads the next one.
void TransportLink::read_loop() {
  std::string piece;
  for (;;) {
    Answer answer;
    transport::AnswerHeader header;
    bool ok = transport::receive_all(fd_, &header, sizeof header);
    if (ok) {
      std::unique_lock lock(mutex_);
      // `wide_` is reused for each answer, so the reader waits until the previous answer is
      // released. Once stopping, the header is treated as a closed transport.
      read_wake_.wait(lock, [this] { return consumed_; });
      consumed_ = false;
      ok = !stopping_;
    }
    // The buffer only grows. It holds one unit per byte because `widen` writes no more units than
    // it reads bytes.
    if (ok && wide_capacity_ < header.size) {
      // A UTF-8 byte is at most one UTF-16 unit. Not filled: first touched by the conversion.
      wide_.reset();
      wide_.reset(new char16_t[header.size]);
      wide_capacity_ = header.size;
      host::advise_huge_pages(wide_.get(), wide_capacity_ * sizeof(char16_t));
    }
    std::size_t left = ok ? header.size : 0, carried = 0;
    // The four extra bytes hold up to three bytes carried from the previous piece along with a
    // full chunk.
    piece.resize(kChunk + 4);
    while (ok && left > 0) {
      const std::size_t take = std::min<std::size_t>(left, kChunk);
      ok = transport::receive_all(fd_, piece.data() + carried, take);
      left -= take;
      // A sequence cut at the end waits for the next piece.
      const std::size_t have = carried + take,
                        whole = left > 0 ? have - utf8::incomplete_tail({piece.data(), have}) : have;
      answer.length += widen(reinterpret_cast<const unsigned char*>(piece.data()), whole, wide_.get() + answer.length);
      carried = have - whole;
      std::memmove(piece.data(), piece.data() + whole, carried);
    }
    // The reader ends here, and its closed answer becomes `close_all` on the main thread.
    if (!ok) {
      answer.closed = true;
      hooks_.post([this, answer] { deliver(answer); });
      return;
    }
    answer.id = header.id;
    answer.ok = header.ok != 0;
    hooks_.post([this, answer] { deliver(answer); });
  }
}

void TransportLink::release_wide() {
  {
    std::lock_guard lock(mutex_);
    consumed_ = true;
  }
  read_wake_.notify_one();
}

void TransportLink::deliver(const Answer& answer) {
  if (answer.closed) {
    close_all();
    return;
  }
  auto at = calls_.find(answer.id);
  // An answer to an unknown or already failed call still releases the buffer, so the reader is not
  // left waiting.
  if (at == calls_.end() || at->second->answered) {
    release_wide();
    return;
  }
  Call& call = *at->second;
  call.answered = true;
  bool released = false;
  // Releases at most once, whether or not the hook called it, and always before the next answer is
  // read.
  const std::function<void()> release = [this, &released] {
    if (!released) release_wide();
    released = true;
  };
  hooks_.answer(call, answer.ok, {wide_.get(), answer.length}, release);
  release();
  free_if_done(at);
}

// The host closed the transport: calls not yet written never will be, and
// every call still waiting fails. The one the writer may be sending is freed
// when it says it is done.
void TransportLink::close_all() {
  closed_ = true;
  std::deque<Call*> unwritten;
  {
    std::lock_guard lock(mutex_);
    unwritten.swap(to_write_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Queued calls will never be sent, so marking them written lets them be freed once failed. The
  // call the writer holds stays unwritten until its own `written` arrives.
  for (Call* call : unwritten) call->written = true;
  for (auto at = calls_.begin(); at != calls_.end();) {
    // Taken before `free_if_done` may erase `at`.
    auto next = std::next(at);
    if (!at->second->answered) {
      at->second->answered = true;
      hooks_.fail(*at->second, kClosedText);
    }
    free_if_done(at);
    at = next;
  }
}

}  // namespace sorvel::shell
