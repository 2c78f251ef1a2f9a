// The link check: whether the URL standard's parser (no base) accepts a text,
// and which scheme it gives. Cases follow the standard's own test data.
#include <gtest/gtest.h>

#include "host/url_check.hpp"

using namespace sorvel::host;

namespace {

struct LinkCase {
  std::string input;
  LinkCheck expected;
};

constexpr auto ok = LinkCheck::accepted;
constexpr auto invalid = LinkCheck::invalid;
constexpr auto unsupported = LinkCheck::unsupported;

TEST(UrlCheck, LinkTable) {
  const LinkCase cases[] = {
      // Accepted: https and mailto, however written.
      {"https://example.com", ok},
      {"HTTPS://Example.COM/Path?q=1#top", ok},
      {"  https://example.com/  ", ok},
      {std::string("\x01https://example.com\x1f", 21), ok},
      {"ht\ntp\ts://exa\rmple.com", ok},
      {"mailto:", ok},
      {"MailTo:someone@example.com?subject=مرحبا", ok},
      {"mailto:a b<c>@%zz", ok},  // an opaque path takes anything
      {"https:example.com", ok},
      {"https:\\\\example.com\\path", ok},
      {"https:///example.com", ok},
      {"https://user:pass@example.com:443/", ok},
      {"https://@example.com", ok},
      {"https://a@b@example.com", ok},
      {"https://example.com:/", ok},
      {"https://ex%41mple.com", ok},
      {"https://a..b/", ok},
      {"https://example.com./", ok},
      {"https://127.0.0.1/", ok},
      {"https://0x7f.1/", ok},
      {"https://4294967295/", ok},
      {"https://1.2.3.4./", ok},
      {"https://[::1]/", ok},
      {"https://[2001:db8::1]:8443/x", ok},
      {"https://[::ffff:192.168.0.1]/", ok},
      {"https://[1:2:3:4:5:6:7:8]/", ok},
      {"https://مثال.إختبار/", ok},
      {"https://xn--mgbh0fb.xn--kgbechtv/", ok},
      {"https://مثال.com/", ok},
      {"https://\xef\xbc\x90\xef\xbc\xb8\xef\xbd\x83\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95"
       "\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x91",
       ok},  // full-width "0Xc0.0250.01", i.e. 192.168.0.1
      {"https://b\xc2\xaducher.de/", ok},  // a soft hyphen is dropped

      // Not a URL at all, or not one the parser can finish.
      {"", invalid},
      {"   ", invalid},
      {"example.com", invalid},
      {"/path", invalid},
      {"//example.com", invalid},
      {"mailto", invalid},
      {"1https://example.com", invalid},
      {"ht tps://example.com", invalid},
      {"https:", invalid},
      {"https://", invalid},
      {"https:///", invalid},
      {"https://?q", invalid},
      {"https://#top", invalid},
      {"https://user@", invalid},
      {"https://user:pass@/", invalid},
      {"https://:443", invalid},
      {"https://exa mple.com", invalid},
      {"https://exa<mple.com", invalid},
      {"https://exa^mple.com", invalid},
      {"https://ex%20ample.com", invalid},
      {"https://%zz.com", invalid},
      {"https://a%00b", invalid},
      {"https://%ff.com", invalid},
      {"https://%ef%bf%bd/", invalid},
      {"https://%C2%AD/", invalid},  // maps to nothing
      {"https://\xef\xbc\x85\xef\xbc\x94\xef\xbc\x91.com", invalid},  // full-width "%41"
      {"https://a\xe3\x80\x80" "b/", invalid},  // ideographic space
      {"https://a\xc2\xa0" "b/", invalid},      // no-break space
      {"https://example.com:65536", invalid},
      {"https://example.com:8o", invalid},
      {"https://example.com:-1", invalid},
      {"https://example.com:80:80", invalid},
      {"https://1.2.3.256/", invalid},
      {"https://1.2.3.4.5/", invalid},
      {"https://4294967296/", invalid},
      {"https://0x100000000/", invalid},
      {"https://256.0.0.1/", invalid},
      {"https://foo.09/", invalid},
      {"https://1..2/", invalid},
      {"https://[::1", invalid},
      {"https://[::1]x/", invalid},
      {"https://[1:2:3:4:5:6:7:8:9]/", invalid},
      {"https://[1::2::3]/", invalid},
      {"https://[:1]/", invalid},
      {"https://[1:]/", invalid},
      {"https://[g::1]/", invalid},
      {"https://[::1.2.3.256]/", invalid},
      {"https://[::1.2.3]/", invalid},
      {"https://[::01.2.3.4]/", invalid},
      {"https://xn--/", invalid},
      {"https://xn--a.com/", invalid},
      {"https://xn--zz-!.com/", invalid},
      {"https://مثالabc/", invalid},  // left-to-right letters inside a right-to-left label
      {"tel://a b", invalid},
      {"file://exa mple/", invalid},

      // Parsed, but not a kind of link the page may open.
      {"http://example.com", unsupported},
      {"HTTP://EXAMPLE.COM", unsupported},
      {"tel:+213555000000", unsupported},
      {"file:///etc/passwd", unsupported},
      {"file:", unsupported},
      {"javascript:alert(1)", unsupported},
      {"data:text/html,hi", unsupported},
      {"ftp://example.com/", unsupported},
      {"wss://example.com/", unsupported},
      {"sorvel://localhost/index.html", unsupported},
      {"a+b-c.d:anything", unsupported},
      {"https+x://example.com", unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(check_link(c.input), c.expected) << "input: " << c.input;
}

TEST(UrlCheck, SchemeIsLowerCased) {
  EXPECT_EQ(parsed_url_scheme(" HtTpS://example.com"), "https");
  EXPECT_EQ(parsed_url_scheme("MAILTO:"), "mailto");
  EXPECT_EQ(parsed_url_scheme("no scheme"), std::nullopt);
}

}  // namespace
