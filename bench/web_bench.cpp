// Costs of the web back-ends' local work.
//
// BM_GuardValidate checks one address per iteration, cycling through 1,000 mixed addresses
// (public and internal literals in every notation the guard reads, blocked names, plain names),
// and through the accepted and the refused ones alone; goals: the accepted ones under 250 ns, the
// refused ones within 1.3 times BM_ThrowCatchFloor. BM_ExtractMainText extracts the title and
// main text of a 200 KB page; goal at least 0.75 times the throughput of BM_LibxmlParseFloor. The
// generated pages after it (one tag with many attributes, tags at the attribute cap, deep nesting)
// show that hostile markup costs time in proportion to its size. BM_PageText and
// BM_RateLimiterNewHosts are described where they stand.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"
#include "korvel/infrastructure/web/internal/page_text.hpp"
#include "korvel/infrastructure/web/rate_limiter.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace {

namespace kw = korvel::infrastructure::web;

std::vector<std::string> mixed_urls() {
  const std::vector<std::string> shapes = {
      "https://www.example{}.com/articles/{}?page=2",
      "http://{}.{}.10.20/",
      "http://10.0.{}.{}/admin",
      "http://192.168.{}.{}:8080/",
      "http://[2001:4860:{}::{}]/",
      "http://[fd00::{}:{}]/",
      "http://[::ffff:127.0.{}.{}]/",
      "http://0x7f.0.{}.{}/",
      "http://{}{}/",
      "https://api.localhost/v{}/{}",
      "https://Sub{}.Example.org:{}/x",
      "ftp://files{}.example/{}",
  };
  std::vector<std::string> urls;
  for (int i = 0; urls.size() < 1000; ++i) {
    std::string url = shapes[i % shapes.size()];
    for (int part : {i % 250 + 1, i / 4 % 250 + 1})
      url.replace(url.find("{}"), 2, std::to_string(part));
    urls.push_back(url);
  }
  return urls;
}

// Argument 0: the whole mixed table; 1: only the addresses accepted; 2: only those refused (a
// refusal is a raised ValueError, whose unwinding dominates its cost).
std::vector<std::string> urls_of_kind(std::int64_t kind) {
  std::vector<std::string> urls;
  for (std::string& url : mixed_urls()) {
    bool accepted = true;
    try {
      kw::validate_url(url);
    } catch (const korvel::ValueError&) {
      accepted = false;
    }
    if (kind == 0 || (kind == 1) == accepted) urls.push_back(std::move(url));
  }
  return urls;
}

void BM_GuardValidate(benchmark::State& state) {
  const std::vector<std::string> urls = urls_of_kind(state.range(0));
  std::size_t i = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(kw::validate_url(urls[i]));
    } catch (const korvel::ValueError&) {
      ++refused;
    }
    i = (i + 1) % urls.size();
  }
  state.counters["refused_share"] =
      static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GuardValidate)->Arg(0)->Arg(1)->Arg(2);

// Raises as a check that refuses must: from a call of its own, which the error leaves.
[[gnu::noinline]] void raise_value_error(const std::string& message) {
  throw korvel::ValueError(message);
}

// The floor of a refusal: one throw and catch of the ValueError the guard raises, with the
// refused addresses' own messages, raised from a called function.
void BM_ThrowCatchFloor(benchmark::State& state) {
  std::vector<std::string> messages;
  for (const std::string& url : urls_of_kind(2)) {
    try {
      kw::validate_url(url);
    } catch (const korvel::ValueError& refusal) {
      messages.emplace_back(refusal.what());
    }
  }
  std::size_t i = 0;
  std::size_t caught = 0;
  for (auto _ : state) {
    try {
      raise_value_error(messages[i]);
    } catch (const korvel::ValueError&) {
      ++caught;
    }
    i = (i + 1) % messages.size();
  }
  benchmark::DoNotOptimize(caught);
}
BENCHMARK(BM_ThrowCatchFloor);

// A news-style page of about 200 KB: chrome around an article of many paragraphs with inline
// markup, scripts and styles.
std::string page_of_200kb() {
  std::string html =
      "<!DOCTYPE html><html><head><title>A long article</title><style>body{margin:0}</style>"
      "<script>window.x = 1;</script></head><body><header><nav><a href='/'>Home</a>"
      "<a href='/news'>News</a></nav></header><div class='layout'><aside>Related</aside>"
      "<article><h1>Headline</h1>";
  for (int i = 0; html.size() < 200 * 1024 - 200; ++i) {
    html += "<p>Paragraph " + std::to_string(i) +
            " has <b>bold</b> words, <a href='/link'>a link</a> and plain text that runs on "
            "for a while to look like prose &amp; entities.</p>\n";
  }
  html += "</article></div><footer>Footer</footer></body></html>";
  return html;
}

void BM_ExtractMainText(benchmark::State& state) {
  const std::string html = page_of_200kb();
  for (auto _ : state) benchmark::DoNotOptimize(kw::extract_smart(html, "https://example.com/"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ExtractMainText);

// The floor of extraction: libxml2's HTML parser, set up as the extraction sets it up, reading
// the same page with no handlers.
void BM_LibxmlParseFloor(benchmark::State& state) {
  const std::string html = page_of_200kb();
  const htmlSAXHandler no_handlers{};
  for (auto _ : state) {
    const kw::internal::HtmlParser parser =
        kw::internal::open_html_parser(html, no_handlers, nullptr);
    htmlParseDocument(parser.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_LibxmlParseFloor);

// One paragraph whose tag carries `state.range(0)` attributes: the parser checks each against all
// earlier ones, so the cost beyond the attribute cap must stay flat.
void BM_ExtractManyAttributes(benchmark::State& state) {
  std::string html = "<p";
  for (std::int64_t i = 0; i < state.range(0); ++i) html += " a" + std::to_string(i);
  html += ">x</p>";
  for (auto _ : state) benchmark::DoNotOptimize(kw::extract_smart(html, "https://example.com/"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ExtractManyAttributes)->Arg(2'500)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Arg(40'000);

// The worst page the attribute cap allows: 1 MB of tags each at the cap.
void BM_ExtractTagsAtTheAttributeCap(benchmark::State& state) {
  std::string tag = "<i";
  for (std::size_t i = 0; i < kw::HtmlLimits{}.max_attributes; ++i) tag += " a" + std::to_string(i);
  tag += ">x</i>";
  std::string html;
  while (html.size() < 1024 * 1024) html += tag;
  for (auto _ : state) benchmark::DoNotOptimize(kw::extract_smart(html, "https://example.com/"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ExtractTagsAtTheAttributeCap);

// Text nested `state.range(0)` elements deep.
void BM_ExtractDeepNesting(benchmark::State& state) {
  std::string html = "<html><body><p>before</p>";
  for (std::int64_t i = 0; i < state.range(0); ++i) html += "<div>";
  html += "deep";
  for (std::int64_t i = 0; i < state.range(0); ++i) html += "</div>";
  html += "<p>after</p></body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(kw::extract_smart(html, "https://example.com/"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ExtractDeepNesting)->Arg(255)->Arg(256)->Arg(4'000);

// A fetched body read as page text: declared UTF-8 (Argument 0) and declared Latin-1 (1), the
// 200 KB page with accented words; goal for UTF-8 at least 0.9 times the throughput of
// BM_RepairUtf8Floor, the check every body had before its character set was read.
std::string accented_page(bool latin1) {
  std::string html = page_of_200kb();
  const std::string word = latin1 ? "Cr\xe8me " : "Cr\xc3\xa8me ";
  for (std::size_t at = html.find("plain"); at != std::string::npos; at = html.find("plain", at)) {
    html.replace(at, 5, word);
    at += word.size();
  }
  return html;
}

void BM_PageText(benchmark::State& state) {
  const bool latin1 = state.range(0) == 1;
  const std::string html = accented_page(latin1);
  const std::optional<std::string> type =
      latin1 ? "text/html; charset=iso-8859-1" : "text/html; charset=utf-8";
  for (auto _ : state) benchmark::DoNotOptimize(kw::internal::page_text(html, type));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PageText)->Arg(0)->Arg(1);

void BM_RepairUtf8Floor(benchmark::State& state) {
  const std::string html = accented_page(false);
  for (auto _ : state) benchmark::DoNotOptimize(korvel::host::unicode::repair_utf8(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_RepairUtf8Floor);

// `state.range(0)` acquires of the per-host limiter, each for a host not seen before, in virtual
// time a millisecond apart: the time per acquire stays flat as the count grows fourfold, the
// forgetting of old hosts included.
korvel::async::Task<void> acquire_new_hosts(std::int64_t count) {
  kw::RateLimiter limiter;
  for (std::int64_t i = 0; i < count; ++i) {
    co_await limiter.acquire("host" + std::to_string(i) + ".example");
    co_await korvel::async::sleep(1.0);
  }
}

void BM_RateLimiterNewHosts(benchmark::State& state) {
  for (auto _ : state) {
    korvel::async::run(acquire_new_hosts(state.range(0)), {.virtual_time = true});
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RateLimiterNewHosts)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace
