#include "korvel/infrastructure/web/ssrf.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

// "" means accepted; otherwise the refusal's message.
struct Case {
  std::string url;
  std::string refusal;
};

std::string outcome(const UrlGuard& guard, const std::string& url) {
  try {
    const std::string& returned = guard.validate(url);
    EXPECT_EQ(&returned, &url) << "the guard hands back the very text it was given";
    return "";
  } catch (const ValueError& e) {
    return e.what();
  }
}

TEST(UrlGuard, DecidesByTheTextOfTheAddress) {
  const std::vector<Case> cases = {
      // Schemes: a deny list, compared in lower case.
      {"FILE:///etc/passwd", "Blocked scheme: file"},
      {"data:text/plain,hi", "Blocked scheme: data"},
      {"ftp://example.com/x", "Blocked scheme: ftp"},
      {"javascript://example.com/%0aalert(1)", "Blocked scheme: javascript"},
      {"gopher://127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"gopher://example.com/", ""},
      // No host.
      {"/only/a/path", "No hostname in URL"},
      {"example.com/path", "No hostname in URL"},
      {"http:///x", "No hostname in URL"},
      // Blocked names, trailing dots, sub-domains of the loopback name.
      {"http://LOCALHOST/", "Blocked host: localhost"},
      {"http://localhost.../x", "Blocked host: localhost"},
      {"http://api.localhost/", "Blocked host: api.localhost"},
      {"http://a.b.localhost./", "Blocked host: a.b.localhost"},
      {"http://metadata.google.internal/computeMetadata/v1/",
       "Blocked host: metadata.google.internal"},
      {"http://169.254.169.254/latest/", "Blocked host: 169.254.169.254"},
      {"http://mylocalhost/", ""},
      // Legacy numeric notations read the way a resolver reads them.
      {"http://127.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://0x7f.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://0177.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://2130706433/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://0/", "Blocked private/reserved IP: 0.0.0.0"},
      {"http://010.0.0.1/", ""},
      {"http://10.0.0.1:8080/", "Blocked private/reserved IP: 10.0.0.1"},
      {"http://192.168.1.1/", "Blocked private/reserved IP: 192.168.1.1"},
      {"http://172.31.0.1/", "Blocked private/reserved IP: 172.31.0.1"},
      {"http://169.254.1.1/", "Blocked private/reserved IP: 169.254.1.1"},
      {"http://198.18.0.1/", "Blocked private/reserved IP: 198.18.0.1"},
      {"http://192.0.2.1/", "Blocked private/reserved IP: 192.0.2.1"},
      {"http://224.0.0.1/", "Blocked private/reserved IP: 224.0.0.1"},
      {"http://255.255.255.255/", "Blocked private/reserved IP: 255.255.255.255"},
      {"http://100.64.0.1/", "Blocked private/reserved IP: 100.64.0.1"},
      {"http://100.127.255.255/", "Blocked private/reserved IP: 100.127.255.255"},
      {"http://100.128.0.1/", ""},
      {"http://8.8.8.8/", ""},
      // IPv6 literals; mapped and 6to4 forms are judged by the IPv4 address they carry.
      {"http://[::1]/", "Blocked private/reserved IP: ::1"},
      {"http://[::]/", "Blocked private/reserved IP: ::"},
      {"http://[fc00::1]/", "Blocked private/reserved IP: fc00::1"},
      {"http://[fe80::1%25eth0]/", "Blocked private/reserved IP: fe80::1%25eth0"},
      {"http://[::ffff:127.0.0.1]/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://[2002:7f00:1::]/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://[::ffff:8.8.8.8]/", ""},
      {"http://[2002:808:808::]/", ""},
      {"http://[::127.0.0.1]/", "Blocked private/reserved IP: ::7f00:1"},
      {"http://[::8.8.8.8]/", "Blocked private/reserved IP: ::808:808"},
      {"http://[64:ff9b::8.8.8.8]/", "Blocked private/reserved IP: 64:ff9b::808:808"},
      {"http://[2001:0:4136:e378:8000:63bf:3fff:fdd2]/",
       "Blocked private/reserved IP: 2001:0:4136:e378:8000:63bf:3fff:fdd2"},
      {"http://[ff02::1]/", "Blocked private/reserved IP: ff02::1"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "Blocked private/reserved IP: 2001:db8::1:0:0:1"},
      {"http://[2606:4700:4700::1111]/", ""},
      {"http://[::1/", "Invalid"},
      // Spellings that a resolver or browser would send inward.
      {"http://127.0.0.1\\@example.com/", "Blocked host: 127.0.0.1\\@example.com"},
      {"http://exa\tmple.com/", "Blocked host: exa\tmple.com"},
      {"http://%6c%6f%63%61%6c%68%6f%73%74/", "Blocked host: %6c%6f%63%61%6c%68%6f%73%74"},
      {"http://\xef\xbc\xac\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f"
       "\xef\xbd\x93\xef\xbd\x94/",
       "Blocked host: localhost"},  // full-width letters
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xe3\x80\x82\xef\xbc\x90\xe3\x80\x82\xef\xbc\x90"
       "\xe3\x80\x82\xef\xbc\x91/",
       "Blocked private/reserved IP: 127.0.0.1"},  // full-width digits, ideographic stops
      {"http://b\xc3\xbc\x63her.example/", ""},
      // Accepted without resolving; the text comes back unchanged.
      {"HTTPS://User:Pw@Example.COM:8443/Path?Q=1#F", ""},
  };
  const UrlGuard guard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string got = outcome(guard, c.url);
    if (c.refusal == "Invalid") {
      EXPECT_FALSE(got.empty());
      EXPECT_FALSE(got.starts_with("Blocked"));
    } else {
      EXPECT_EQ(got, c.refusal);
    }
  }
  EXPECT_EQ(outcome(guard, "http://example.com/"),
            outcome(*UrlGuard::strict(), "http://example.com/"));
  EXPECT_THROW(validate_url("http://127.0.0.1/"), ValueError);
}

TEST(UrlGuard, AllowsLoopbackOnlyWhenAsked) {
  const UrlGuard local({.allow_loopback = true});
  for (const char* url :
       {"http://127.0.0.1:8080/", "http://[::1]/", "http://127.1/", "http://[::ffff:127.0.0.1]/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(outcome(local, url), "");
    EXPECT_NE(outcome(UrlGuard(), url), "");
  }
  EXPECT_EQ(outcome(local, "http://10.0.0.1/"), "Blocked private/reserved IP: 10.0.0.1");
  EXPECT_EQ(outcome(local, "http://localhost/"), "Blocked host: localhost");
}

async::Task<std::string> request_through(std::string url, std::shared_ptr<const UrlGuard> guard) {
  http::HttpClient client;
  try {
    const auto response = co_await client.request({.url = url, .address_policy = guard});
    co_return std::to_string(response.status);
  } catch (const http::HttpRefusedError& e) {
    co_return std::string("refused");
  }
}

// A name passes the text check whatever it resolves to: the guard as the client's address policy
// refuses the internal address at connect time, before anything is sent.
TEST(UrlGuard, RefusesInternalAddressesAtConnectTime) {
  test::HttpPeer peer;
  peer.respond("/", 200, "hi");
  const std::string by_name = "http://localhost:" + std::to_string(peer.port()) + "/";
  EXPECT_EQ(async::run(request_through(by_name, UrlGuard::strict())), "refused");
  EXPECT_TRUE(peer.requests().empty());
  const auto local = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
  EXPECT_EQ(async::run(request_through(peer.url("/"), local)), "200");
}

}  // namespace
}  // namespace korvel::infrastructure::web
