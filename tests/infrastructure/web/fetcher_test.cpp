#include "korvel/infrastructure/web/fetcher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/user_agents.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

std::shared_ptr<const UrlGuard> loopback() {
  return std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
}

WebFetcherOptions local(WebFetcherOptions options = {}) {
  options.guard = loopback();
  options.check_robots = false;
  return options;
}

Value fetch(const WebFetcherOptions& options, const std::string& url, Value cookies = nullptr,
            Value proxy = nullptr) {
  WebFetcher fetcher(options);
  return async::run(fetcher.fetch(url, std::move(cookies), std::move(proxy)),
                    {.virtual_time = true});
}

// The paths the peer was asked for, from its `from`-th request on.
std::vector<std::string> paths(const test::HttpPeer& peer, std::size_t from = 0) {
  std::vector<std::string> seen;
  const auto requests = peer.requests();
  for (std::size_t i = from; i < requests.size(); ++i) seen.push_back(requests[i].path);
  return seen;
}

std::vector<logging::CapturedEvent> warnings(const logging::LogCapture& capture) {
  std::vector<logging::CapturedEvent> found;
  for (const auto& event : capture.events()) {
    if (event.event == "scrape_failed") found.push_back(event);
  }
  return found;
}

const char* const kPage =
    "<html><head><title>T</title><style>p{}</style><script>var x;</script></head><body>"
    "<header>head</header><nav>menu</nav><p>Hello <b>world</b></p><aside>side</aside>"
    "<footer>foot</footer></body></html>";

TEST(WebFetcher, ReturnsTheHtmlAndTheTextWithoutPageChrome) {
  test::HttpPeer peer;
  peer.respond("/page", 200, kPage, {{"Content-Type", "text/html"}});
  logging::LogCapture capture;
  const Value page = fetch(local({.user_agent = "TestAgent/1"}), peer.url("/page"));
  EXPECT_EQ(page, (Value{{"url", peer.url("/page")},
                         {"html", kPage},
                         {"text", "T\nHello\nworld\nside"},
                         {"status_code", 200}}));
  EXPECT_EQ(peer.requests().at(0).header("User-Agent"), "TestAgent/1");
  EXPECT_TRUE(capture.events().empty());
}

TEST(WebFetcher, RefusedAddressesRaiseBeforeAnything) {
  test::HttpPeer peer;
  peer.respond("/", 200, "x");
  logging::LogCapture capture;
  auto cache = std::make_shared<WebCache>();
  WebFetcher strict({.cache = cache});
  EXPECT_THROW(async::run(strict.fetch(peer.url("/"))), ValueError);
  EXPECT_THROW(async::run(strict.scrape("file:///etc/passwd")), ValueError);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(cache->size(), 0u);
}

TEST(WebFetcher, FollowsRedirectsOneCheckedHopAtATime) {
  test::HttpPeer peer;
  peer.redirect("/r1", 302, "r2");              // relative: replaces the last segment
  peer.redirect("/r2", 301, "/r3");             // absolute path
  peer.redirect("/r3", 307, peer.url("/end"));  // absolute address
  peer.respond("/end", 200, "<p>end</p>");
  peer.redirect("/internal", 302, "http://10.0.0.1/secret");
  peer.respond("/not-modified", 304, "");

  struct Case {
    const char* name;
    int max_redirects;
    std::string path;
    std::string text;  // "" when the fetch fails
    std::string error;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"exactly max hops", 3, "/r1", "end", "", {"/r1", "/r2", "/r3", "/end"}},
      {"one hop too many", 2, "/r1", "", "too many redirects fetching ", {"/r1", "/r2", "/r3"}},
      {"no redirects allowed", 0, "/r1", "", "too many redirects fetching ", {"/r1"}},
      {"hop to an internal address",
       5,
       "/internal",
       "",
       "Blocked private/reserved IP: 10.0.0.1",
       {"/internal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = peer.requests().size();
    logging::LogCapture capture;
    const Value page = fetch(local({.max_redirects = c.max_redirects}), peer.url(c.path));
    EXPECT_EQ(paths(peer, before), c.seen) << "failures that are not the client's are not retried";
    if (c.text.empty()) {
      EXPECT_EQ(page, Value::object());
      const auto logged = warnings(capture);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].fields["error"].get<std::string>().starts_with(c.error))
          << logged[0].fields;
      EXPECT_EQ(logged[0].fields["backend"], "WebFetcher");
    } else {
      EXPECT_EQ(page["text"], c.text);
      EXPECT_EQ(page["url"], peer.url(c.path));
      EXPECT_EQ(page["status_code"], 200);
    }
  }
  // A redirect status without a location ends the loop; the status check then passes it.
  EXPECT_EQ(fetch(local(), peer.url("/not-modified"))["status_code"], 304);
}

TEST(WebFetcher, RetriesErrorStatusesThenLogsTheFailure) {
  test::HttpPeer peer;
  peer.respond("/gone", 404, "missing");
  logging::LogCapture capture;
  EXPECT_EQ(fetch(local(), peer.url("/gone?token=secret")), Value::object());
  EXPECT_EQ(peer.requests().size(), 4u);
  const auto logged = warnings(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].fields["url"], peer.url("/gone")) << "the query is not logged";
  EXPECT_NE(logged[0].fields["error"].get<std::string>().find("404"), std::string::npos);
}

// A name can pass the text check and still resolve inward; the client's connect-time refusal is
// final, so it is neither retried nor paused on.
class RefusingAtConnect : public UrlGuard {
 public:
  RefusingAtConnect() : UrlGuard({.allow_loopback = true}) {}
  mutable int asked = 0;

 protected:
  bool check(const http::ConnectAddress&) const override {
    ++asked;
    return false;
  }
};

TEST(WebFetcher, AConnectTimeRefusalIsNotRetried) {
  test::HttpPeer peer;
  peer.respond("/", 200, "hi");
  auto guard = std::make_shared<RefusingAtConnect>();
  logging::LogCapture capture;
  WebFetcher fetcher({.check_robots = false, .guard = guard});
  EXPECT_EQ(async::run(fetcher.fetch(peer.url("/")), {.virtual_time = true}), Value::object());
  EXPECT_EQ(guard->asked, 1);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(warnings(capture).size(), 1u);
}

TEST(WebFetcher, RefusesPagesLargerThanTheLimitWithoutRetryOrLog) {
  const std::string body(1000, 'a');
  test::HttpPeer peer;
  peer.respond("/sized", 200, body);
  peer.stream("/unsized", {body.substr(0, 500), body.substr(500)},
              {.content_type = "application/octet-stream"});
  struct Case {
    const char* path;
    long long limit;
    bool kept;
  };
  const std::vector<Case> cases = {{"/sized", 999, false},
                                   {"/sized", 1000, true},
                                   {"/unsized", 999, false},
                                   {"/unsized", 1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
    const std::size_t before = peer.requests().size();
    logging::LogCapture capture;
    auto cache = std::make_shared<WebCache>();
    const Value page =
        fetch(local({.max_response_size = c.limit, .cache = cache}), peer.url(c.path));
    EXPECT_EQ(page.empty(), !c.kept);
    EXPECT_EQ(peer.requests().size() - before, 1u);
    EXPECT_TRUE(warnings(capture).empty());
    EXPECT_EQ(cache->size(), c.kept ? 1u : 0u);
  }
}

TEST(WebFetcher, ReadsTheBodyInTheCharacterSetItDeclares) {
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"header", "text/html; charset=iso-8859-1",
       "Cr\xe8me br\xfbl\xe9"
       "e",
       "Crème brûlée"},
      {"quoted header, windows-1252", "text/plain; Charset=\"Windows-1252\"", "\x93q\x94 \x80",
       "“q” €"},
      {"meta charset", "text/html", "<meta charset='iso-8859-1'><p>Caf\xe9</p>",
       "<meta charset='iso-8859-1'><p>Café</p>"},
      {"meta http-equiv", "text/html",
       "<META http-equiv=\"Content-Type\" content=\"text/html; charset=KOI8-R\">\xf0\xd2\xc9",
       "<META http-equiv=\"Content-Type\" content=\"text/html; charset=KOI8-R\">При"},
      {"the header over the markup", "text/html; charset=utf-8",
       "<meta charset=iso-8859-1>Caf\xc3\xa9", "<meta charset=iso-8859-1>Café"},
      {"a byte-order mark over the header", "text/html; charset=iso-8859-1",
       "\xef\xbb\xbf"
       "Caf\xc3\xa9",
       "Café"},
      {"UTF-16 with its mark", "text/plain",
       std::string("\xff\xfe"
                   "C\0a\0f\0\xe9\0",
                   10),
       "Café"},
      {"markup naming UTF-16 is read as UTF-8", "text/html", "<meta charset=utf-16>Caf\xc3\xa9",
       "<meta charset=utf-16>Café"},
      {"nothing declared", "text/html", "Caf\xc3\xa9 \xe9", "Café \xef\xbf\xbd"},
      {"an unknown character set", "text/html; charset=x-no-such", "Caf\xe9", "Caf\xef\xbf\xbd"},
      {"markup naming UTF-7 is read as UTF-8", "text/html", "<meta charset=utf-7>+ADw-b+AD4-",
       "<meta charset=utf-7>+ADw-b+AD4-"},
      {"a header naming UTF-32 is read as UTF-8", "text/html; charset=utf-32", "Caf\xc3\xa9",
       "Café"},
      {"a sequence cut short at the end", "text/html; charset=shift_jis", "\x82\xa0\x82",
       "\xe3\x81\x82\xef\xbf\xbd"},
      // Labels read with the wider set browsers read them with.
      {"gb2312 as GBK", "text/html; charset=gb2312", "\xd6\xec\xe9\x46\xbb\xf9", "朱镕基"},
      {"euc-kr as windows-949", "text/html; charset=euc-kr", "\x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf",
       "똠방각하"},
      {"iso-8859-9 as windows-1254", "text/html; charset=iso-8859-9",
       "\x93T\xfcrk\xe7"
       "e\x94",
       "“Türkçe”"},
      {"iso-8859-11 as windows-874", "text/html; charset=iso-8859-11", "\x80 5", "€ 5"},
      {"iso-8859-16", "text/html; charset=iso-8859-16",
       "\xaatiin\xfe"
       "e \x80",
       "Științe \xc2\x80"},
      {"big5 with the Hong Kong letters", "text/html; charset=big5", "\x87\x40 \xf9\xfe", "䏰 ￭"},
      // Labels browsers do not know read as UTF-8, whatever ICU would make of them.
      {"lmbcs in the markup", "text/html", "<meta charset=\"lmbcs\"><!-- --\x0f\x5e hidden -->",
       "<meta charset=\"lmbcs\"><!-- --\x0f\x5e hidden -->"},
      {"lmbcs-1 in the header", "text/html; charset=lmbcs-1", "<!-- --\x0f\x5e hidden -->",
       "<!-- --\x0f\x5e hidden -->"},
      {"hp-roman8 in the markup", "text/html", "<meta charset=hp-roman8><!-- \xf6\xf6> -->",
       "<meta charset=hp-roman8><!-- \xef\xbf\xbd\xef\xbf\xbd> -->"},
      {"jis7 in the markup", "text/html", "<meta charset=jis7>\x0e<!--\x0f hidden -->",
       "<meta charset=jis7>\x0e<!--\x0f hidden -->"},
      {"an ICU alias of UTF-16 in the markup", "text/html", "<meta charset=x-utf-16le>Caf\xc3\xa9",
       "<meta charset=x-utf-16le>Café"},
      {"a browser's UTF-16 label in the markup", "text/html", "<meta charset=ucs-2>Caf\xc3\xa9",
       "<meta charset=ucs-2>Café"},
      // A label in the markup is trimmed of HTML white space, the form feed included; a vertical
      // tab is none, so the label beside it names no set.
      {"a form feed closing a quoted label", "text/html",
       "<meta charset=\"windows-1251\f\">\xcf\xf0\xe8", "<meta charset=\"windows-1251\f\">При"},
      {"a form feed before an unquoted label", "text/html", "<meta charset=\fkoi8-r>\xf0\xd2\xc9",
       "<meta charset=\fkoi8-r>При"},
      {"a form feed before the equals sign", "text/html", "<meta charset\f=koi8-r>\xf0\xd2\xc9",
       "<meta charset\f=koi8-r>При"},
      {"a form feed after the label of an http-equiv", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\f\">\x93\xfa",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\f\">日"},
      {"a vertical tab after the label", "text/html", "<meta charset=\"koi8-r\v\">\xf0",
       "<meta charset=\"koi8-r\v\">\xef\xbf\xbd"},
  };
  test::HttpPeer peer;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    peer.respond("/" + std::to_string(i), 200, cases[i].body,
                 {{"Content-Type", cases[i].content_type}});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Value page = fetch(local(), peer.url("/" + std::to_string(i)));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page["html"], cases[i].html);
  }
}

TEST(WebFetcher, GivesNoPageForABodyThatIsNoText) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);
  struct Case {
    const char* content_type;
    std::string body;
    bool page;
  };
  const std::vector<Case> cases = {
      {"image/png", png, false},
      {"application/pdf", "%PDF-1.7 text-like start", false},
      {"application/zip", "PK", false},
      {"application/octet-stream", png, false},
      {"text/html; charset=utf-8", "<p>x</p>", true},
      {"application/xhtml+xml", "<p>x</p>", true},
      {"text/plain", "x", true},
      {"application/json", "{\"x\": 1}", true},
      {"application/octet-stream", "<p>x</p>\r\n\tx\x1b", true},
      // Types of no kind that is surely binary: the bytes decide.
      {"application/x-ndjson", "{\"id\":1}\n{\"id\":2}\n", true},
      {"application/yaml", "openapi: 3.0.0\n", true},
      {"application/x-yaml", "name: demo\n", true},
      {"application/x-www-form-urlencoded", "access_token=abc&token_type=bearer", true},
      {"application/x-javascript", "var answer = 42;\n", true},
      {"application/csv", "id,name\n1,apple\n", true},
      {"binary/octet-stream", "id,name\n1,apple\n", true},
      {"binary/octet-stream", png, false},
      {"application/x-ndjson", std::string("{\"id\":1}\0", 9), false},
      {"image/svg+xml", "<svg></svg>", true},
      // Playlists are text typed as sound or film: their bytes decide too.
      {"audio/x-mpegurl", "#EXTM3U\n#EXTINF:10,Song\nhttp://radio.example/a.mp3\n", true},
      {"audio/mpegurl; charset=utf-8", "http://radio.example/a.mp3\n", true},
      {"audio/x-scpls", "[playlist]\nFile1=http://radio.example/a.mp3\n", true},
      {"video/vnd.mpegurl", "#EXTM3U\nhttp://tv.example/1.ts\n", true},
      {"audio/x-mpegurl", png, false},
      // Types that are surely binary, whatever their first bytes.
      {"image/gif", "GIF89a", false},
      {"audio/mpeg", "ID3", false},
      {"video/mp4", "ftypisom", false},
      {"font/woff2", "wOF2", false},
      {"application/gzip", "text-like", false},
  };
  test::HttpPeer peer;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    peer.respond("/" + std::to_string(i), 200, cases[i].body,
                 {{"Content-Type", cases[i].content_type}});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].content_type) + " " + std::to_string(i));
    auto cache = std::make_shared<WebCache>();
    const Value page = fetch(local({.cache = cache}), peer.url("/" + std::to_string(i)));
    EXPECT_EQ(!page.empty(), cases[i].page);
    EXPECT_EQ(cache->size(), cases[i].page ? 1u : 0u);
  }
}

async::Task<Value> fetch_twice_with_cache(std::string url, std::shared_ptr<WebCache> cache) {
  WebFetcher fetcher(local({.cache = cache}));
  co_await cache->set(url, Value::object());  // an empty entry is a miss
  const Value first = co_await fetcher.fetch(url);
  const Value second = co_await fetcher.fetch(url);
  EXPECT_EQ(first, second);
  co_return second;
}

TEST(WebFetcher, ServesCachedPagesWithoutRequests) {
  test::HttpPeer peer;
  peer.respond("/robots.txt", 200, "User-agent: *\nDisallow: /\n");
  peer.respond("/page", 200, "<p>cached</p>");
  auto cache = std::make_shared<WebCache>();
  EXPECT_EQ(async::run(fetch_twice_with_cache(peer.url("/page"), cache))["text"], "cached");
  EXPECT_EQ(paths(peer), (std::vector<std::string>{"/page"}));
}

TEST(WebFetcher, HonoursRobotsRules) {
  test::HttpPeer peer;
  peer.respond("/robots.txt", 200, "User-agent: *\nDisallow: /private\n");
  peer.respond("/private/x", 200, "<p>secret</p>");
  peer.respond("/public", 200, "<p>open</p>");
  WebFetcherOptions options{.guard = loopback()};
  logging::LogCapture capture;
  EXPECT_EQ(fetch(options, peer.url("/private/x")), Value::object());
  EXPECT_EQ(fetch(options, peer.url("/public"))["text"], "open");
  EXPECT_EQ(paths(peer), (std::vector<std::string>{"/robots.txt", "/robots.txt", "/public"}));
  EXPECT_TRUE(capture.events().empty());
}

TEST(WebFetcher, SendsCallerCookiesOnlyToTheHostAskedFor) {
  test::HttpPeer other;
  other.respond("/landing", 200, "<p>other</p>");
  test::HttpPeer peer;
  peer.redirect("/start", 302, "/same");
  peer.redirect("/same", 302, other.url("/landing"));
  const Value cookies = Value::array({{{"name", "session"}, {"value", "s3cret"}}});
  EXPECT_EQ(fetch(local(), peer.url("/start"), cookies)["text"], "other");
  for (const auto& request : peer.requests()) {
    EXPECT_EQ(request.header("Cookie"), "session=s3cret") << request.path;
  }
  EXPECT_EQ(other.requests().at(0).header("Cookie"), "");
}

TEST(WebFetcher, ProxyMapsBecomeProxyUrls) {
  struct Case {
    Value proxy;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"http://proxy:3128", "http://proxy:3128"},
      {{{"server", "http://proxy:3128"}, {"username", "user"}, {"password", "pass"}},
       "http://user:pass@proxy:3128"},
      {{{"server", "socks5://old@proxy:1080/x"}, {"username", "u@x"}, {"password", "p:w/"}},
       "socks5://u%40x:p%3Aw%2F@proxy:1080/x"},
      {{{"server", "http://proxy:3128"}, {"username", "only"}}, "http://proxy:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.dump());
    EXPECT_EQ(resolve_proxy_url(c.proxy), c.url);
  }
  EXPECT_THROW(resolve_proxy_url(Value{{"username", "u"}}), KeyError);

  // A proxy map without a server fails the attempt once, logged, with no request sent.
  test::HttpPeer peer;
  peer.respond("/", 200, "x");
  logging::LogCapture capture;
  EXPECT_EQ(fetch(local(), peer.url("/"), nullptr, Value{{"username", "u"}}), Value::object());
  EXPECT_EQ(warnings(capture).size(), 1u);
  EXPECT_TRUE(peer.requests().empty());
}

TEST(WebFetcher, KeepsTheTextOfDeeplyNestedPages) {
  std::string html = "<html><body><p>before</p>";
  for (int i = 0; i < 300; ++i) html += "<div>";
  html += "deep";
  for (int i = 0; i < 300; ++i) html += "</div>";
  html += "<p>after</p></body></html>";
  test::HttpPeer peer;
  peer.respond("/deep", 200, html, {{"Content-Type", "text/html"}});
  logging::LogCapture capture;
  EXPECT_EQ(fetch(local(), peer.url("/deep"))["text"], "before\ndeep\nafter");
  EXPECT_TRUE(capture.events().empty());

  // Past a depth limit of the caller's, the text before it and a warning.
  EXPECT_EQ(fetch(local({.html_limits = {.max_depth = 50}}), peer.url("/deep"))["text"], "before");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].event, "html_truncated");
}

TEST(WebFetcher, SearchIsNotSupportedAndTheUserAgentDefaultsToABrowsers) {
  WebFetcher fetcher({.user_agent = ""});
  EXPECT_TRUE(async::run(fetcher.search("anything", 3)).empty());
  EXPECT_NE(std::find(ALL_UAS.begin(), ALL_UAS.end(), fetcher.user_agent()), ALL_UAS.end());
}

}  // namespace
}  // namespace korvel::infrastructure::web
