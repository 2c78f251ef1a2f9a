#pragma once
// JSON string escaping for the service's request line, shared by the desktop
// relay and the browser-mode server (both escape a large body as it arrives).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "embed/utf8.hpp"
#include "host/large_buffer.hpp"

namespace sorvel::host {

namespace json_text_detail {

// How many bytes each byte's escape adds to it: 1 for \" \\ \n and the like,
// 5 for \u00XX, 0 for a byte written as it is.
inline constexpr std::array<std::uint8_t, 256> kGrowth = [] {
  std::array<std::uint8_t, 256> growth{};
  for (int c = 0; c < 0x20; ++c) growth[c] = 5;
  for (unsigned char c : {'"', '\\', '\n', '\r', '\t', '\b', '\f'}) growth[c] = 1;
  return growth;
}();

// Appends `text` escaped, sized exactly in a first pass so the state is
// written once, without growing, with room for `then` more bytes after it.
// With `check`, the first pass also reads the text as UTF-8 and nothing is
// appended when it is not well formed (false).
inline bool append_escaped(std::string& out, std::string_view text, bool check, std::size_t then) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t growth = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80 || !check) {
      growth += kGrowth[c];
      ++i;
      continue;
    }
    std::size_t maximal;
    const std::size_t length = utf8::sequence_length(text, i, maximal);
    if (length == 0) return false;
    i += length;
  }
  const std::size_t at = out.size();
  reserve_text(out, at + n + growth + then);
  out.resize(at + n + growth);
  char* d = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (kGrowth[c] == 0) {
      *d++ = static_cast<char>(c);
      continue;
    }
    *d++ = '\\';
    switch (c) {
      case '"': *d++ = '"'; break;
      case '\\': *d++ = '\\'; break;
      case '\n': *d++ = 'n'; break;
      case '\r': *d++ = 'r'; break;
      case '\t': *d++ = 't'; break;
      case '\b': *d++ = 'b'; break;
      case '\f': *d++ = 'f'; break;
      default:
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = hex[c >> 4];
        *d++ = hex[c & 0xF];
    }
  }
  return true;
}

}  // namespace json_text_detail

// Appends `text` as the inside of a JSON string: quotation mark, reverse
// solidus and control characters escaped, every other byte as it is.
inline void append_json_string_content(std::string& out, std::string_view text) {
  json_text_detail::append_escaped(out, text, false, 0);
}

// The same, reading `text` as UTF-8 in the same call: false, and nothing
// appended, when it is not well formed. Leaves room for `then` more bytes.
inline bool append_checked_json_string_content(std::string& out, std::string_view text, std::size_t then = 0) {
  return json_text_detail::append_escaped(out, text, true, then);
}

// Escapes a text into the request line as its pieces arrive, reading it as
// UTF-8 across the pieces' edges (a character may be split between two).
class PieceEscaper {
 public:
  // False as soon as the text is not UTF-8.
  bool add(std::string& out, std::string_view piece) {
    if (!carry_.empty()) {
      const auto need = utf8::claimed_length(static_cast<unsigned char>(carry_[0])) - carry_.size();
      const auto take = std::min(need, piece.size());
      carry_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (take < need) return true;
      if (!append_checked_json_string_content(out, carry_)) return false;
      carry_.clear();
    }
    const auto tail = utf8::incomplete_tail(piece);
    if (!append_checked_json_string_content(out, piece.substr(0, piece.size() - tail))) return false;
    carry_.assign(piece.substr(piece.size() - tail));
    return true;
  }
  // False when the text ended inside a character.
  bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

}  // namespace sorvel::host
