/*
 * Tests the embedded front-end file table: every entry must Brotli-decompress to the identical
 * file in the dist folder, font twins share streams, and a stream that fails to decompress counts
 * as absent. Request resolution is checked over many paths, covering query and fragment stripping,
 * percent decoding, trailing slashes and fallback to the start page.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "embed/embedded_files.hpp"

using namespace sorvel::embed;
namespace fs = std::filesystem;

namespace {

// Reads a key's source file from the dist folder; a file that cannot be opened yields an empty
// vector.
std::vector<unsigned char> read_dist(const std::string& key) {
  // The key's leading slash is dropped because appending an absolute path to a
  // std::filesystem::path replaces it instead of joining.
  std::ifstream in(fs::path(SORVEL_DIST_DIR) / key.substr(1), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return {text.begin(), text.end()};
}

// Weights whose font exists under two names, with and without the -normal suffix.
const char* kFontKeys[] = {"400", "600", "700", "800", "900"};

}  // namespace

TEST(EmbeddedTable, HoldsTheFrontEndFilesWithTwinsSharingStreams) {
  const auto& table = embedded_table();
  EXPECT_EQ(table.entries.size(), 47u);
  // The five twin pairs checked below account for the five entries beyond the stream count.
  EXPECT_EQ(table.stream_count, 42u);
  for (const char* w : kFontKeys) {
    std::string a = std::string("/vendor/fonts/cairo-latin-ext-") + w + ".woff2";
    std::string b = std::string("/vendor/fonts/cairo-latin-ext-") + w + "-normal.woff2";
    auto x = lookup(table, a), y = lookup(table, b);
    ASSERT_TRUE(x && y) << a;
    EXPECT_EQ(*x, *y) << a;
  }
}

TEST(EmbeddedTable, EveryEntryDecompressesToTheFileItWasBuiltFrom) {
  const auto& table = embedded_table();
  for (const auto& e : table.entries) {
    auto bytes = lookup(table, e.key);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(*bytes, read_dist(std::string(e.key))) << e.key;
  }
}

TEST(EmbeddedTable, CairoStylesheetPointsAtTheFifteenNormalFonts) {
  auto css = lookup(embedded_table(), "/vendor/cairo.css");
  ASSERT_TRUE(css);
  std::string text(css->begin(), css->end());
  std::set<std::string> urls;
  for (size_t p = text.find("url(./"); p != std::string::npos; p = text.find("url(./", p + 1))
    urls.insert("/vendor/" + text.substr(p + 6, text.find(')', p) - p - 6));
  EXPECT_EQ(urls.size(), 15u);
  for (const auto& u : urls) {
    EXPECT_NE(u.find("-normal.woff2"), std::string::npos) << u;
    EXPECT_TRUE(lookup(embedded_table(), u)) << u;
  }
}

TEST(EmbeddedTable, StreamThatDoesNotDecompressCountsAsNoEntry) {
  std::string good = "hello";
  size_t size = BrotliEncoderMaxCompressedSize(good.size());
  std::vector<unsigned char> blob(size);
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, good.size(),
                                    reinterpret_cast<const uint8_t*>(good.data()), &size, blob.data()));
  blob.resize(size);
  std::vector<unsigned char> broken = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // Dropping the stream's last byte leaves input that ends before the stream is complete, so
  // decompression must fail.
  const size_t truncated_size = size - 1;
  std::vector<unsigned char> all = blob;
  all.insert(all.end(), broken.begin(), broken.end());
  // Each entry gives a key, its stream's offset in the shared blob and the stream's length;
  // /good.txt and /index.html point at the same bytes.
  const EmbeddedEntry entries[] = {{"/broken.txt", blob.size(), broken.size()},
                                   {"/good.txt", 0, blob.size()},
                                   {"/index.html", 0, blob.size()},
                                   {"/truncated.txt", 0, truncated_size}};
  EmbeddedTable table{entries, all, 2};
  auto hello = lookup(table, "/good.txt");
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(hello->begin(), hello->end()), "hello");
  EXPECT_FALSE(lookup(table, "/broken.txt"));
  EXPECT_FALSE(lookup(table, "/truncated.txt"));
  // A request for the broken file falls back to the start page.
  auto r = resolve_request(table, "/broken.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "/index.html");
}

struct ResolveCase {
  std::string request;
  std::string key;
  std::string media_type;
};

// GoogleTest calls this to print a parameter, so a failing case is named by its request rather
// than by raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class ResolveRequest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveRequest, AnswersWithTheExpectedFile) {
  const auto& c = GetParam();
  auto r = resolve_request(embedded_table(), c.request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, c.key);
  EXPECT_EQ(r->media_type, c.media_type);
  EXPECT_EQ(r->bytes, *lookup(embedded_table(), c.key));
}

// "/legacy-app.js#x?y" shows the fragment is cut before the query is looked for, and "%2D" decodes
// to a dash before lookup; unknown or undecodable paths all land on /index.html.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveRequest,
    ::testing::Values(
        ResolveCase{"/", "/index.html", "text/html"}, ResolveCase{"", "/index.html", "text/html"},
        ResolveCase{"index.html", "/index.html", "text/html"},
        ResolveCase{"/index", "/index.html", "text/html"},
        ResolveCase{"/Index.html", "/index.html", "text/html"},  // case-sensitive keys: falls back
        ResolveCase{"/no/such/file.js", "/index.html", "text/html"},
        ResolveCase{"/legacy-app.js?v=2#top", "/legacy-app.js", "text/javascript"},
        ResolveCase{"/legacy-app.js#x?y", "/legacy-app.js", "text/javascript"},
        ResolveCase{"/vendor/tailwind.css/", "/vendor/tailwind.css", "text/css"},
        ResolveCase{"/vendor/fontawesome/all.min.css", "/vendor/fontawesome/all.min.css", "text/css"},
        ResolveCase{"/images/product%2Ddefault.svg", "/images/product-default.svg", "image/svg+xml"},
        ResolveCase{"/vendor/cairo-OFL.txt", "/vendor/cairo-OFL.txt", "text/plain"},
        ResolveCase{"/vendor/fontawesome/LICENSE.txt", "/vendor/fontawesome/LICENSE.txt", "text/plain"},
        ResolveCase{"/vendor/webfonts/fa-solid-900.woff2", "/vendor/webfonts/fa-solid-900.woff2", "font/woff2"},
        ResolveCase{"/vendor/webfonts/fa-solid-900.ttf", "/vendor/webfonts/fa-solid-900.ttf", "font/ttf"},
        ResolveCase{"/vendor/fonts/cairo-latin-ext-700.woff2", "/vendor/fonts/cairo-latin-ext-700.woff2",
                    "font/woff2"},
        ResolveCase{"/%ff%fe.js", "/index.html", "text/html"},
        ResolveCase{"/index.html%", "/index.html", "text/html"}));

// Invalid bytes become U+FFFD (EF BF BD): the truncated "%E2%82" yields one replacement while the
// overlong "%C0%80" yields one per byte; escapes without two hex digits stay as written.
TEST(PercentDecode, ReplacesInvalidUtf8AndKeepsMalformedEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"},
      {"%D8%B3", "\xD8\xB3"},            // Arabic letter
      {"%ff", "\xEF\xBF\xBD"},          // lone invalid byte
      {"%E2%82", "\xEF\xBF\xBD"},       // truncated sequence: one replacement
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"%zz%4", "%zz%4"},
      {"%41%42", "AB"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

// Only text types gain a charset, and extensions match regardless of case, as "/a.HTML" shows; an
// unknown extension falls back to application/octet-stream.
TEST(MediaType, TextTypesCarryACharsetHeader) {
  EXPECT_EQ(content_type_header("text/html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_header("font/woff2"), "font/woff2");
  unsigned char none[] = {1, 2, 3};
  EXPECT_EQ(media_type_for("/a.HTML", none), "text/html");
  EXPECT_EQ(media_type_for("/a.bin", none), "application/octet-stream");
}
