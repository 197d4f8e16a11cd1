#include "korvel/infrastructure/web/base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace korvel::infrastructure::web {
namespace {

TEST(ExtractSmart, TakesTheTitleAndTheMainContainersText) {
  struct Case {
    const char* name;
    std::string html;
    std::string title;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty page", "", "", ""},
      {"article wins over an earlier main",
       "<html><body><main><p>main</p></main><article><p>article</p></article></body></html>", "",
       "article"},
      {"main before body", "<body><p>outside</p><main>inside</main></body>", "", "inside"},
      {"div role main", "<body><div role='main'>by role</div><div>other</div></body>", "",
       "by role"},
      {"role is compared exactly, class predicate still applies",
       "<body><div role='Main' class='grid MainContent'>by class</div></body>", "", "by class"},
      {"class names containing main or content",
       "<body><div class='x'>no</div><div class='page-content'>yes</div></body>", "", "yes"},
      {"a bare fragment is its own container", "<p>just a paragraph</p>", "", "just a paragraph"},
      {"text without markup", "  plain text  ", "", "plain text"},
      {"title kept untrimmed", "<html><title>  Spaced  </title><body>x</body></html>", "  Spaced  ",
       "x"},
      {"empty title", "<html><head><title></title></head><body>x</body></html>", "", "x"},
      {"title through one nested element", "<html><title><b>Bold</b></title></html>", "Bold",
       "Bold"},
      {"title of mixed content is empty", "<html><title>a<b>b</b></title><body>x</body></html>", "",
       "x"},
      {"noise inside the container is dropped",
       "<body><nav><script>var x</script>menu</nav><header>top</header><p>kept</p>"
       "<aside>side</aside><footer>end</footer><style>p{}</style></body>",
       "", "kept"},
      {"text outside the container is not taken",
       "<body><header>site</header><article>story</article><footer>foot</footer></body>", "",
       "story"},
      {"one line per text node, blank nodes dropped",
       "<body><p>  first  </p>\n\n   <p>second <b>bold</b></p></body>", "", "first\nsecond\nbold"},
      {"malformed markup is repaired", "<body><div><p>open <i>tags", "", "open\ntags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value page = extract_smart(c.html, "https://example.com/a");
    EXPECT_EQ(page, (Value{{"url", "https://example.com/a"},
                           {"title", c.title},
                           {"text", c.text},
                           {"content", c.text}}));
  }
}

struct OnlyScrape : BaseScraper {
 protected:
  async::Task<Value> do_scrape(std::string, Value, Value) override { co_return Value::object(); }
};

TEST(BaseScraper, IsAbstractUntilBothOperationsAreImplemented) {
  EXPECT_TRUE(std::is_abstract_v<BaseScraper>);
  EXPECT_TRUE(std::is_abstract_v<OnlyScrape>);
}

}  // namespace
}  // namespace korvel::infrastructure::web
