#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"
#include "korvel/runtime/knowledge/loaders/web.hpp"
#include "peers/http_peer.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

using infrastructure::web::UrlGuard;
using infrastructure::web::WebFetcher;

std::shared_ptr<WebFetcher> loopback_fetcher() {
  return std::make_shared<WebFetcher>(infrastructure::web::WebFetcherOptions{
      .timeout = 5.0,
      .max_retries = 0,
      .guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true})});
}

TEST(WebLoader, LoadsThePageAndNamesTheRequestedAddress) {
  test::HttpPeer peer;
  peer.respond("/page", 200,
               "<html><head><title>Tea</title></head><body><main><p>Green</p><p>Black</p>"
               "</main></body></html>",
               {{"Content-Type", "text/html"}});
  peer.redirect("/old", 302, "/page");
  peer.respond("/bare", 200, "<p>text only</p>", {{"Content-Type", "text/html"}});
  peer.respond("/empty", 200, "", {{"Content-Type", "text/html"}});
  peer.respond("/logo.png", 200, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
               {{"Content-Type", "image/png"}});
  peer.respond("/latin1", 200,
               "<html><head><title>Caf\xe9</title></head><body><p>Cr\xe8me br\xfbl\xe9"
               "e</p></body></html>",
               {{"Content-Type", "text/html; charset=iso-8859-1"}});
  WebLoader loader(loopback_fetcher());

  auto doc = async::run(loader.load(peer.url("/old")));
  EXPECT_EQ(doc.content, "Green\nBlack");
  EXPECT_EQ(doc.title, "Tea");
  EXPECT_EQ(doc.metadata,
            (Value{{"url", peer.url("/old")}, {"loader", "web"}, {"status_code", 200}}));
  EXPECT_EQ(async::run(loader.load(peer.url("/bare"))).title, "");
  auto latin1 = async::run(loader.load(peer.url("/latin1")));
  EXPECT_EQ(latin1.title, "Café");
  EXPECT_EQ(latin1.content, "Crème brûlée");

  for (std::string path : {"/empty", "/missing", "/logo.png"}) {
    SCOPED_TRACE(path);
    try {
      async::run(loader.load(peer.url(path)));
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Fetch failed or blocked for URL: " + peer.url(path) +
                    " (SSRF/robots guards and fetch errors return no content)");
    }
  }
}

TEST(WebLoader, TheDefaultGuardRefusesLoopback) {
  test::HttpPeer peer;
  peer.respond("/page", 200, "<p>x</p>", {{"Content-Type", "text/html"}});
  WebLoader loader;
  try {
    async::run(loader.load(peer.url("/page")));
    ADD_FAILURE() << "loaded";
  } catch (const ValueError& error) {
    EXPECT_TRUE(std::string_view(error.what()).starts_with("Blocked")) << error.what();
  }
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace korvel::runtime::knowledge::loaders
