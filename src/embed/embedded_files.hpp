#pragma once
// The front-end files carried inside the program, and how a request path of
// the page's origin is answered from them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::embed {

struct EmbeddedEntry {
  std::string_view key;  // "/index.html", case-sensitive
  std::size_t offset;    // of its brotli stream in the blob
  std::size_t size;
};

struct EmbeddedTable {
  std::span<const EmbeddedEntry> entries;  // sorted by key
  std::span<const unsigned char> blob;
  std::size_t stream_count;
};

// The table generated from desktop-dist at build time.
const EmbeddedTable& embedded_table();

// Exact lookup; decompresses into a new buffer. A stream that does not
// decompress counts as no entry.
std::optional<std::vector<unsigned char>> lookup(const EmbeddedTable& table, std::string_view key);

struct ResolvedFile {
  std::string key;
  std::string media_type;
  std::vector<unsigned char> bytes;
};

// Answers the path of a request (everything after the origin, query and
// fragment included) with a file, falling back to the start page.
std::optional<ResolvedFile> resolve_request(const EmbeddedTable& table, std::string_view request_path);

// Standard media type of a key's extension; fonts are typed by their content.
std::string media_type_for(std::string_view key, std::span<const unsigned char> bytes);

// Media type with a charset for the text types, for a Content-Type header.
std::string content_type_header(std::string_view media_type);

// Percent-decodes, replacing bytes that are not valid UTF-8 with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace sorvel::embed
