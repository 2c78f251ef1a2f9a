#pragma once
// Reading UTF-8 strictly: no overlong forms, surrogates or code points past
// U+10FFFF. One reader for request paths, the link check, printer names and
// the service relay, so they all agree on what is well formed.
#include <cstddef>
#include <string_view>

namespace sorvel::utf8 {

// Length of the well-formed sequence at s[i], or 0 when the bytes there are
// not one; `maximal` receives how many bytes form the ill-formed prefix, so
// each maximal ill-formed subpart can become one U+FFFD.
inline std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) {
  const auto c = static_cast<unsigned char>(s[i]);
  maximal = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return 0;
    lo = 0x80, hi = 0xBF;
    maximal = k + 1;
  }
  return need + 1;
}

// How many bytes the sequence `lead` begins claims, checked or not: enough
// to wait for the rest of a character split between two pieces.
inline std::size_t claimed_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
}

// How many bytes at the end of `text` begin a sequence still incomplete, to
// wait for the next piece of a text that arrives in pieces.
inline std::size_t incomplete_tail(std::string_view text) {
  for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[text.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    return claimed_length(c) > k ? k : 0;
  }
  return 0;
}

inline bool is_valid(std::string_view text) {
  std::size_t maximal;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i, maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Calls `visit` with each code point of `text`, and with U+FFFD for each
// maximal ill-formed subpart.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  std::size_t maximal;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i, maximal);
    if (n == 0) {
      visit(U'\uFFFD');
      i += maximal;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    visit(c);
    i += n;
  }
}

}  // namespace sorvel::utf8
