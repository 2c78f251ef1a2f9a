/*
 * Serves the front-end files packed into the program. resolve_request strips a request path,
 * percent-decodes it through the strict UTF-8 reader and tries up to four keys. Each try goes
 * through lookup, which binary-searches the sorted entry table and decompresses that entry's
 * brotli stream. The first hit is typed by media_type_for, and content_type_header then adds a
 * charset to the text types.
 */
#include "embed/embedded_files.hpp"

#include "embed/utf8.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace sorvel::embed {

std::optional<std::vector<unsigned char>> lookup(const EmbeddedTable& table, std::string_view key) {
  // This is a binary search, so it relies on the entries being sorted by key with the same byte
  // comparison.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const EmbeddedEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return std::nullopt;
  // Written so the check itself cannot overflow: the offset is tested first, then the size against
  // the room left after that offset.
  if (it->offset > table.blob.size() || it->size > table.blob.size() - it->offset) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<unsigned char> out;
  const uint8_t* next_in = table.blob.data() + it->offset;
  size_t available_in = it->size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t used = out.size();
    // The buffer grows by at least 64 KiB and otherwise doubles, then is trimmed after each call
    // to what the decoder wrote. The loop ends on success, on an error, or when the input runs out
    // before the stream ends.
    out.resize(used + std::max<size_t>(64 * 1024, used));
    size_t available_out = out.size() - used;
    uint8_t* next_out = out.data() + used;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Anything but a complete stream with no trailing bytes is treated as missing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  // Only the key side is lowered, so every suffix passed here must be lowercase.
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign needs two characters after it, so "%4" at the end of the text or "%zz" is
    // copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t maximal = 1;
    size_t n = utf8::sequence_length(raw, i, maximal);
    // Each maximal ill-formed run becomes one replacement character, so a lone "%FF" decodes to
    // U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::string media_type_for(std::string_view key, std::span<const unsigned char> bytes) {
  if (ends_with_ci(key, ".html")) return "text/html";
  if (ends_with_ci(key, ".css")) return "text/css";
  if (ends_with_ci(key, ".js")) return "text/javascript";
  if (ends_with_ci(key, ".svg")) return "image/svg+xml";
  if (ends_with_ci(key, ".txt")) return "text/plain";
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
  };
  // Types not decided by the extension are told by the file's first bytes.
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  if (starts(std::string_view("\x00\x01\x00\x00", 4)) || starts("true")) return "font/ttf";
  if (starts("OTTO")) return "font/otf";
  return "application/octet-stream";
}

std::string content_type_header(std::string_view media_type) {
  std::string type(media_type);
  if (type.starts_with("text/") || type == "image/svg+xml") type += "; charset=utf-8";
  return type;
}

std::optional<ResolvedFile> resolve_request(const EmbeddedTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  // The empty path maps to the start page; otherwise the leading slash is dropped so each
  // candidate can add its own.
  if (decoded.empty()) decoded = "index.html";
  else if (decoded.front() == '/') decoded.erase(0, 1);

  // For "/docs/?x=1" the path becomes "docs", and the keys tried are "/docs", "/docs.html",
  // "/docs/index.html", then the start page.
  const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = lookup(table, key)) {
      std::string type = media_type_for(key, *bytes);
      return ResolvedFile{key, std::move(type), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace sorvel::embed
