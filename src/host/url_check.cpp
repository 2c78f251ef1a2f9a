/*
 * Decides, without building a URL, whether a link text would parse as an absolute URL, and returns
 * its lower-cased scheme. parsed_url_scheme trims and cleans the input, reads the scheme, and
 * hands the rest to valid_after_scheme. That step picks how the authority is read from the scheme,
 * and valid_authority splits off userinfo and port. valid_host then checks the host as IPv6, as an
 * opaque host, or as a domain mapped to ASCII, with IPv4 checked when the domain ends in a number.
 * check_link maps the result to accepted, invalid or unsupported.
 */
#include "host/url_check.hpp"

#include "embed/embedded_files.hpp"
#include "embed/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace sorvel::host {

namespace {

using CodePoints = std::u32string;

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only A to Z change, each by 32 ('A' 0x41 becomes 'a' 0x61); every other code point passes
// unchanged.
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Meant for a character ascii_hex has accepted: 'F' and 'f' both give 15.
int hex_value(char32_t c) {
  if (ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Opaque hosts are checked against this set alone; domains against this set and more.
bool forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds every C0 control, '%' and DEL, so a domain that still holds a percent sign after decoding
// fails.
bool forbidden_domain_code_point(char32_t c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// These schemes read their authority after any number of slashes and need a non-empty host.
bool special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// The code points of a text; each ill-formed UTF-8 subpart becomes U+FFFD.
CodePoints code_points(std::string_view text) {
  CodePoints out;
  utf8::for_each_code_point(text, [&out](char32_t c) { out.push_back(c); });
  return out;
}

// --- IPv4 ---------------------------------------------------------------

// A number in decimal, octal (leading 0) or hexadecimal (0x); saturates far above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone is left empty and yields 0, as does "0", which stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && ascii_hex(c)) digit = hex_value(c);
    else if (ascii_digit(c) && c - '0' < radix) digit = c - '0';
    else return std::nullopt;
    // The cap stops the multiply from wrapping on long input, and a capped value still exceeds
    // every bound valid_ipv4 tests.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Always returns at least one part: "a." gives "a" and "", and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, but a lone empty domain ends in no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return ascii_digit(c); })) return true;
  // Also true for "0x1f", "010" or "0x", which are numbers in another radix.
  return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  // Every number but the last must fit one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// --- IPv6 ---------------------------------------------------------------

bool valid_ipv6(std::string_view in) {
  // Pieces are counted, not stored; a "::" takes up one of the eight, so beside it at most seven
  // pieces are written.
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  int piece = 0;
  bool compressed = false;
  // A leading colon is only allowed as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compressed = true;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      // A second "::" fails.
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    int length = 0;
    while (length < 4 && at(p) != -1 && ascii_hex(static_cast<char32_t>(at(p)))) ++p, ++length;
    // A dot means the digits just read begin a dotted IPv4 tail, so they are reread as decimal;
    // the tail fills two pieces, hence more than six before it fails.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return false;
        }
        if (at(p) == -1 || !ascii_digit(static_cast<char32_t>(at(p)))) return false;
        int value = -1;
        while (at(p) != -1 && ascii_digit(static_cast<char32_t>(at(p)))) {
          int digit = at(p) - '0';
          // Leading zeros fail: "01" is refused, "0" alone is kept.
          if (value == -1) value = digit;
          else if (value == 0) return false;
          else value = value * 10 + digit;
          if (value > 255) return false;
          ++p;
        }
        ++seen;
        // Each two numbers make one 16-bit piece.
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    }
    // A single colon must be followed by more, so "1:" fails; the second colon of "1::" is taken
    // by the compression branch.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    ++piece;
  }
  // Without "::" exactly eight pieces; with it, fewer are allowed.
  return compressed ? piece <= 8 : piece == 8;
}

// --- domain to ASCII (the parts that decide validity) ------------------

// Code points the IDNA mapping drops.
bool ignored_code_point(char32_t c) {
  return c == 0xAD || c == 0x34F || (c >= 0x180B && c <= 0x180F) || c == 0x200B || c == 0x2060 ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0100 && c <= 0xE01EF);
}

// Code points the IDNA mapping refuses outright (or refuses out of context, as the joiners).
bool disallowed_code_point(char32_t c) {
  // The mask matches any code point whose low 16 bits are FFFE or FFFF, in every plane.
  return (c >= 0x80 && c <= 0x9F) || c == 0x200C || c == 0x200D || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c == 0xFFFD || c == 0xFFFC ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xF0000;
}

// Maps the code points that stand for ASCII (full-width forms, other spaces and full stops).
char32_t map_code_point(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  else if (c == 0x3002 || c == 0xFF61) c = '.';
  else if (c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) c = ' ';
  // Lower-cases ASCII letters only.
  return ascii_lower(c);
}

// Punycode decoding of a label without its "xn--". Basic code points are those before the last
// '-', none when there is no '-'. Every step is bounded by 0x7FFFFFFF, and it fails on a non-ASCII
// basic code point, a character that is no digit, an unfinished number, overflow, or a result that
// is a surrogate or above 0x10FFFF.
std::optional<CodePoints> punycode_decode(std::string_view in) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr std::uint32_t max = 0x7FFFFFFF;
  CodePoints out;
  auto delimiter = in.rfind('-');
  std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  std::size_t digits_start = delimiter == std::string_view::npos ? 0 : delimiter + 1;
  for (std::size_t i = 0; i < basic; ++i) {
    if (static_cast<unsigned char>(in[i]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<unsigned char>(in[i]));
  }
  std::uint32_t n = 128, i = 0, bias = 72;
  // The first delta is divided by damp, later ones halved; the result is the new bias.
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  for (std::size_t pos = digits_start; pos < in.size();) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (pos >= in.size()) return std::nullopt;
      char c = in[pos++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = c - 'a';
      else if (c >= 'A' && c <= 'Z') digit = c - 'A';
      else if (c >= '0' && c <= '9') digit = c - '0' + 26;
      else return std::nullopt;
      if (digit > (max - i) / w) return std::nullopt;
      i += digit * w;
      // The threshold lies between tmin and tmax, measured from bias; a digit below it ends the
      // number.
      std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
      if (digit < t) break;
      if (w > max / (base - t)) return std::nullopt;
      w *= base - t;
    }
    // points counts the output with the code point to insert: i / points advances n, and i %
    // points is where it goes.
    auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > max - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// Bidirectional classes, as far as the bidi rule for domain labels needs them:
// exact for ASCII and the Arabic block, by block for the other right-to-left scripts.
enum class Bidi { L, R, AL, EN, AN, ES, CS, ET, ON, BN, NSM };

Bidi bidi_class(char32_t c) {
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  if (c < 0x80) {
    if (ascii_alpha(c)) return Bidi::L;
    if (ascii_digit(c)) return Bidi::EN;
    if (c == '+' || c == '-') return Bidi::ES;
    if (c == ',' || c == '.' || c == '/' || c == ':') return Bidi::CS;
    if (c == '#' || c == '$' || c == '%') return Bidi::ET;
    if (c < 0x20 || c == 0x7F) return Bidi::BN;
    return Bidi::ON;
  }
  if (in(0x300, 0x36F)) return Bidi::NSM;
  if (in(0x590, 0x5FF))
    return (in(0x591, 0x5BD) || c == 0x5BF || in(0x5C1, 0x5C2) || in(0x5C4, 0x5C5) || c == 0x5C7) ? Bidi::NSM
                                                                                                 : Bidi::R;
  if (in(0x600, 0x6FF)) {
    if (in(0x600, 0x605) || in(0x660, 0x669) || in(0x66B, 0x66C) || c == 0x6DD) return Bidi::AN;
    if (in(0x6F0, 0x6F9)) return Bidi::EN;
    if (in(0x610, 0x61A) || in(0x64B, 0x65F) || c == 0x670 || in(0x6D6, 0x6DC) || in(0x6DF, 0x6E4) ||
        in(0x6E7, 0x6E8) || in(0x6EA, 0x6ED))
      return Bidi::NSM;
    if (in(0x609, 0x60A) || c == 0x66A) return Bidi::ET;
    if (c == 0x60C) return Bidi::CS;
    if (in(0x606, 0x607) || in(0x60E, 0x60F) || c == 0x6DE || c == 0x6E9) return Bidi::ON;
    return Bidi::AL;
  }
  if (in(0x700, 0x74F)) return (c == 0x711 || in(0x730, 0x74A)) ? Bidi::NSM : Bidi::AL;
  if (in(0x750, 0x77F)) return Bidi::AL;
  if (in(0x780, 0x7BF)) return in(0x7A6, 0x7B0) ? Bidi::NSM : Bidi::AL;
  if (in(0x7C0, 0x85F)) return Bidi::R;
  if (in(0x860, 0x8FF)) return c == 0x8E2 ? Bidi::AN : in(0x8CA, 0x8FF) ? Bidi::NSM : Bidi::AL;
  if (in(0xFB1D, 0xFB4F)) return c == 0xFB1E ? Bidi::NSM : Bidi::R;
  if (in(0xFB50, 0xFDFF) || in(0xFE70, 0xFEFE)) return Bidi::AL;
  if (in(0x10800, 0x10FFF) || in(0x1E800, 0x1EFFF)) return Bidi::R;
  // Anything not listed counts as L.
  return Bidi::L;
}

bool right_to_left(Bidi b) { return b == Bidi::R || b == Bidi::AL || b == Bidi::AN; }

// The bidi rule for one label of a domain that holds right-to-left text.
bool satisfies_bidi_rule(const CodePoints& label) {
  // Empty labels, as from a trailing dot, pass.
  if (label.empty()) return true;
  Bidi first = bidi_class(label[0]);
  if (first != Bidi::L && first != Bidi::R && first != Bidi::AL) return false;
  // The first code point sets the label's direction for the checks below.
  bool rtl = first != Bidi::L;
  bool has_en = false, has_an = false;
  std::optional<Bidi> last;
  for (char32_t c : label) {
    Bidi b = bidi_class(c);
    switch (b) {
      case Bidi::L: if (rtl) return false; break;
      case Bidi::R: case Bidi::AL: case Bidi::AN: if (!rtl) return false; break;
      default: break;
    }
    has_en |= b == Bidi::EN;
    has_an |= b == Bidi::AN;
    if (b != Bidi::NSM) last = b;
  }
  if (!last) return false;
  // A right-to-left label may not mix EN and AN, and must end (marks aside) in R, AL, EN or AN;
  // "abc1" passes as left-to-right, while "1abc" already failed for starting with EN.
  if (rtl) return !(has_en && has_an) && (*last == Bidi::R || *last == Bidi::AL || *last == Bidi::EN ||
                                          *last == Bidi::AN);
  return *last == Bidi::L || *last == Bidi::EN;
}

// Sees the mapped, lower-cased label, so "XN--" matches too.
bool starts_with_ace_prefix(const CodePoints& label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
}

bool valid_label_code_points(const CodePoints& label) {
  if (!label.empty() && label[0] >= 0x300 && label[0] <= 0x36F) return false;  // starts with a combining mark
  return std::none_of(label.begin(), label.end(), [](char32_t c) { return disallowed_code_point(c); });
}

// The ASCII form's validity: false where domain-to-ASCII fails. `ascii` gets
// the ASCII code points the result keeps (non-ASCII labels turn into xn-- labels).
bool domain_to_ascii(const CodePoints& domain, std::string& ascii) {
  CodePoints mapped;
  for (char32_t c : domain) {
    if (ignored_code_point(c)) continue;
    mapped.push_back(map_code_point(c));
  }
  ascii.clear();
  std::vector<CodePoints> labels;  // in their Unicode form, for the bidi rule
  std::size_t start = 0;
  for (;;) {
    auto dot = mapped.find(U'.', start);
    CodePoints label = mapped.substr(start, dot == CodePoints::npos ? CodePoints::npos : dot - start);
    bool has_non_ascii = std::any_of(label.begin(), label.end(), [](char32_t c) { return c >= 0x80; });
    if (starts_with_ace_prefix(label)) {
      // A label with the prefix must already be all ASCII.
      if (has_non_ascii) return false;
      std::string encoded(label.begin() + 4, label.end());
      auto decoded = punycode_decode(encoded);
      if (!decoded || decoded->empty() || !valid_label_code_points(*decoded)) return false;
      // A decoded label of ASCII alone is refused, as is one holding a dot.
      if (std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) return false;
      if (decoded->find(U'.') != CodePoints::npos) return false;
      for (char32_t c : label) ascii.push_back(static_cast<char>(c));
      labels.push_back(std::move(*decoded));
    } else if (has_non_ascii) {
      if (!valid_label_code_points(label)) return false;
      // Only the prefix, the basic code points and "-x" go into `ascii`. valid_host reads it only
      // for forbidden code points and a trailing number, so the kept basic code points still let a
      // '<' inside such a label fail.
      ascii += "xn--";
      for (char32_t c : label)
        if (c < 0x80) ascii.push_back(static_cast<char>(c));  // punycode keeps the basic code points
      ascii += "-x";
      labels.push_back(std::move(label));
    } else {
      for (char32_t c : label) ascii.push_back(static_cast<char>(c));
      labels.push_back(std::move(label));
    }
    if (dot == CodePoints::npos) break;
    ascii.push_back('.');
    start = dot + 1;
  }
  // The bidi rule applies to every label, but only when some label holds R, AL or AN.
  bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const CodePoints& label) {
    return std::any_of(label.begin(), label.end(), [](char32_t c) { return right_to_left(bidi_class(c)); });
  });
  if (bidi_domain && !std::all_of(labels.begin(), labels.end(), satisfies_bidi_rule)) return false;
  // A domain of ignored code points alone maps to nothing and fails.
  return !ascii.empty();
}

// --- host, authority ----------------------------------------------------

bool valid_host(std::string_view input, bool opaque) {
  // A bracketed host is IPv6 between the brackets, and nothing else.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    return valid_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts are neither decoded nor mapped.
  if (opaque) {
    return std::none_of(input.begin(), input.end(), [](char c) { return forbidden_host_code_point(c); });
  }
  std::string ascii;
  // Ill-formed UTF-8 left by decoding becomes U+FFFD, which disallowed_code_point refuses.
  if (!domain_to_ascii(code_points(embed::percent_decode_lossy(input)), ascii)) return false;
  if (std::any_of(ascii.begin(), ascii.end(), [](char c) { return forbidden_domain_code_point(c); })) return false;
  // "1.2.3.4.5" ends in a number and has five parts, so it fails; "example.com" passes.
  if (ends_in_number(ascii)) return valid_ipv4(ascii);
  return true;
}

bool valid_port(std::string_view port) {
  // An empty port is valid; the check on each digit keeps the value far from overflow.
  std::uint32_t value = 0;
  for (char c : port) {
    if (!ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// From just after the slashes up to the path, query or fragment.
bool valid_authority(std::string_view rest, bool special) {
  // Special schemes also end the authority at a backslash.
  auto end = rest.find_first_of(special ? std::string_view("/?#\\") : std::string_view("/?#"));
  auto authority = rest.substr(0, end);
  // The last '@' ends the userinfo, so "a@b@c" has host "c".
  auto at = authority.rfind('@');
  auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return false;

  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    // Colons inside brackets belong to an IPv6 address.
    if (c == '[') in_brackets = true;
    else if (c == ']') in_brackets = false;
    else if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  auto host = host_port.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host.empty()) return false;
    if (!valid_port(host_port.substr(colon + 1))) return false;
  }
  if (special && host.empty()) return false;
  // Non-special schemes have opaque hosts, and an empty one passes.
  return valid_host(host, !special);
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool valid_after_scheme(std::string_view scheme, std::string_view rest) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (scheme == "file") {
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      auto host_part = rest.substr(2);
      auto host = host_part.substr(0, host_part.find_first_of("/\\?#"));
      if (host.empty() || windows_drive_letter(host)) return true;
      return valid_host(host, false);
    }
    return true;
  }
  if (special_scheme(scheme)) {
    // Any count of slashes is skipped, zero included, so "https:example.com" has host
    // "example.com".
    std::size_t i = 0;
    while (i < rest.size() && slash(rest[i])) ++i;
    return valid_authority(rest.substr(i), true);
  }
  // Other schemes have an authority only after exactly "//".
  if (rest.starts_with("//")) return valid_authority(rest.substr(2), false);
  return true;  // a path (opaque or not), query and fragment never fail
}

}  // namespace

std::optional<std::string> parsed_url_scheme(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  // Every byte up to 0x20 counts, so all C0 controls and the space are trimmed.
  std::size_t first = 0, last = input.size();
  while (first < last && c0_or_space(input[first])) ++first;
  while (last > first && c0_or_space(input[last - 1])) --last;
  std::string text;
  for (char c : input.substr(first, last - first))
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

  if (text.empty() || !ascii_alpha(text[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && (ascii_alpha(text[i]) || ascii_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.'))
    ++i;
  if (i == text.size() || text[i] != ':') return std::nullopt;  // no scheme, and there is no base
  std::string scheme;
  // "HTTPS" becomes "https".
  for (std::size_t k = 0; k < i; ++k) scheme.push_back(static_cast<char>(ascii_lower(text[k])));
  if (!valid_after_scheme(scheme, std::string_view(text).substr(i + 1))) return std::nullopt;
  return scheme;
}

LinkCheck check_link(std::string_view input) {
  auto scheme = parsed_url_scheme(input);
  if (!scheme) return LinkCheck::invalid;
  return (*scheme == "https" || *scheme == "mailto") ? LinkCheck::accepted : LinkCheck::unsupported;
}

}  // namespace sorvel::host
