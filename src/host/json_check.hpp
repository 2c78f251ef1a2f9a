#pragma once
// A quick reading of the service's answer line: whether it is surely one JSON
// text (RFC 8259) with blanks around it and well-formed UTF-8 in its strings.
// False means "not sure": the caller asks the full JSON reader, which alone
// decides a refusal and names its fault. Numbers with an exponent or of more
// than 20 characters, which may be out of a double's range, are left to it.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "embed/utf8.hpp"

namespace sorvel::host {

namespace json_check_detail {

// Bytes a string holds as they are: printable ASCII but the quotation mark and the reverse solidus.
inline constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : text_(text), s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  bool one_text() {
    std::vector<unsigned char> open;  // '{' or '[' of each container around the reading point
    skip_blanks();
    for (;;) {
      // A value starts here.
      if (i_ >= n_) return false;
      const unsigned char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        skip_blanks();
        if (i_ < n_ && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value ended here: close what ends with it, then expect the next one.
      for (;;) {
        skip_blanks();
        if (open.empty()) return i_ == n_;
        if (i_ >= n_) return false;
        const unsigned char close = open.back() == '{' ? '}' : ']';
        if (s_[i_] == close) {
          ++i_;
          open.pop_back();
          continue;
        }
        if (s_[i_] != ',') return false;
        ++i_;
        skip_blanks();
        if (open.back() == '{' && !member_name()) return false;
        break;
      }
    }
  }

 private:
  void skip_blanks() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A member's name and its colon, then the blanks before its value.
  bool member_name() {
    if (i_ >= n_ || s_[i_] != '"' || !string()) return false;
    skip_blanks();
    if (i_ >= n_ || s_[i_] != ':') return false;
    ++i_;
    skip_blanks();
    return true;
  }

  bool scalar() {
    const unsigned char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  int four_hex(std::size_t at) const {
    if (at + 4 > n_) return -1;
    int value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hex_value(s_[at + k]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  bool string() {
    ++i_;  // the opening quotation mark
    for (;;) {
      while (i_ < n_ && kPlain[s_[i_]]) ++i_;
      if (i_ >= n_) return false;
      const unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        std::size_t maximal;
        const std::size_t length = utf8::sequence_length(text_, i_, maximal);
        if (length == 0) return false;
        i_ += length;
        continue;
      }
      if (c != '\\' || i_ + 1 >= n_) return false;  // a control character, or an escape cut short
      const unsigned char e = s_[i_ + 1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        i_ += 2;
        continue;
      }
      if (e != 'u') return false;
      const int unit = four_hex(i_ + 2);
      if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
      i_ += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Only as the first half of a pair.
        if (i_ + 1 >= n_ || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
        const int low = four_hex(i_ + 2);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        i_ += 6;
      }
    }
  }

  bool number() {
    const std::size_t start = i_;
    auto digits = [this] {
      const std::size_t from = i_;
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    if (s_[i_] == '-') ++i_;
    if (i_ < n_ && s_[i_] == '0') ++i_;
    else if (digits() == 0) return false;
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return false;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) return false;  // not sure: may be out of range
    return i_ - start <= 20;
  }

  std::string_view text_;
  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
};

}  // namespace json_check_detail

inline bool surely_one_json_text(std::string_view text) { return json_check_detail::Reader(text).one_text(); }

}  // namespace sorvel::host
