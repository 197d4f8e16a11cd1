#include "korvel/infrastructure/http/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/http/errors.hpp"

namespace korvel::infrastructure::http {
namespace {

using namespace std::string_literals;

async::Generator<std::string> chunks_of(std::vector<std::string> chunks) {
  for (std::string& chunk : chunks) co_yield std::move(chunk);
}

// The stream whole, then split after every byte: both must read the same.
std::vector<std::vector<std::string>> splits(const std::string& stream) {
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  return {{stream}, bytes};
}

// What a reader produced: its items, then the error that ended it ("" when none).
template <class T>
struct Outcome {
  std::vector<T> items;
  std::string error;
};

template <class T>
async::Task<Outcome<T>> drain(async::Generator<T> reader) {
  Outcome<T> outcome;
  try {
    while (auto item = co_await reader.next()) outcome.items.push_back(std::move(*item));
  } catch (const HttpProtocolError& e) {
    outcome.error = e.what();
  }
  co_return outcome;
}

struct LineCase {
  std::string name;
  std::string stream;
  std::vector<std::string> lines;
  std::string error = "";
};

TEST(SseDataLines, HandsOnEachDataLineAlone) {
  const std::vector<LineCase> cases = {
      {"space after the colon is optional",
       "data: a\ndata:b\n\ndata:  c\ndata:\n",
       {"a", "b", " c", ""}},
      {"LF, CRLF and CR end lines", "data: a\r\ndata: b\rdata: c\n\r\n", {"a", "b", "c"}},
      {"other lines are skipped",
       ": comment\nevent: add\nid: 3\nretry: 10\ndata\ndat: x\n\ndata: {\"k\":1}\n",
       {"{\"k\":1}"}},
      {"a last line without a line end counts", "data: a\ndata: b", {"a", "b"}},
      {"a byte order mark may open the stream",
       "\xEF\xBB\xBF"
       "data: a\n",
       {"a"}},
      {"multi-byte characters pass whole",
       "data: h\xC3\xA9llo \xF0\x9F\x98\x80\n",
       {"h\xC3\xA9llo \xF0\x9F\x98\x80"}},
      {"invalid UTF-8 fails after the lines before it",
       "data: a\ndata: \xFF\n",
       {"a"},
       "event stream is not valid UTF-8"},
      {"an over-long line fails",
       "data: a\ndata: 123456789012345678901234567890\n",
       {"a"},
       "event stream line longer than 24 bytes"},
      {"an over-long unterminated line fails",
       "data: 123456789012345678901234567890",
       {},
       "event stream line longer than 24 bytes"},
  };
  for (const LineCase& c : cases) {
    for (const auto& chunks : splits(c.stream)) {
      SCOPED_TRACE(c.name + (chunks.size() > 1 ? " (byte by byte)" : " (whole)"));
      auto outcome =
          async::run(drain(read_sse_data_lines(chunks_of(chunks), {.max_line_bytes = 24})));
      EXPECT_EQ(outcome.items, c.lines);
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
      EXPECT_EQ(outcome.error.empty(), c.error.empty()) << outcome.error;
    }
  }
}

struct EventCase {
  std::string name;
  std::string stream;
  std::vector<SseEvent> events;
  std::string error = "";
};

TEST(SseEvents, DispatchesStandardEvents) {
  const std::vector<EventCase> cases = {
      {"all fields",
       "event: add\ndata: x\ndata: y\nid: 7\nretry: 300\n\n",
       {{.event = "add", .data = "x\ny", .id = "7", .retry = 300}}},
      {"the id carries over to later events",
       "id: 1\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {{.data = "a", .id = "1"}, {.data = "b", .id = "1"}, {.data = "c", .id = ""}}},
      {"an event without data is not dispatched",
       "event: ping\nretry: 5\n\ndata: a\n\n",
       {{.data = "a"}}},
      {"an event the stream ends inside is dropped", "data: a\n\ndata: b\n", {{.data = "a"}}},
      {"a field without a colon has an empty value", "data\ndata\n\n", {{.data = "\n"}}},
      {"invalid retry and an id with NUL are ignored",
       "retry: 1x\nid: a\0b\ndata: a\n\n"s,
       {{.data = "a"}}},
      {"comments, unknown fields and CR line ends", ":c\rfoo: bar\rdata:  a\r\r", {{.data = " a"}}},
      {"CRLF line ends",
       "event: e\r\ndata: a\r\n\r\ndata: b\r\n\r\n",
       {{.event = "e", .data = "a"}, {.data = "b"}}},
      {"an event larger than the cap fails",
       "data: ab\n\ndata: abc\ndata: de\n\n",
       {{.data = "ab"}},
       "event stream event larger than 5 bytes"},
  };
  for (const EventCase& c : cases) {
    for (const auto& chunks : splits(c.stream)) {
      SCOPED_TRACE(c.name + (chunks.size() > 1 ? " (byte by byte)" : " (whole)"));
      auto outcome = async::run(drain(read_sse_events(chunks_of(chunks), {.max_event_bytes = 5})));
      EXPECT_EQ(outcome.items, c.events);
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
      EXPECT_EQ(outcome.error.empty(), c.error.empty()) << outcome.error;
    }
  }
}

// Bytes fed to a reader are an answer that came: a rule or cap it breaks says its request may
// have been delivered, and, the request not being known, that it is not safe to send again.
TEST(SseDecoders, BrokenStreamsSayTheirRequestMayHaveArrived) {
  const auto check = [](const char* name, auto&& feed) {
    SCOPED_TRACE(name);
    try {
      feed();
      ADD_FAILURE() << "no failure";
    } catch (const HttpProtocolError& e) {
      EXPECT_TRUE(e.may_have_been_delivered()) << e.what();
      EXPECT_FALSE(e.retryable()) << e.what();
    }
  };
  std::vector<SseEvent> events;
  std::vector<std::string> lines;
  check("not UTF-8", [&] { SseEventDecoder().feed("data: \xff\n", events); });
  check("an event past its cap",
        [&] { SseEventDecoder({.max_event_bytes = 4}).feed("data: abc\ndata: de\n", events); });
  check("a last line without a line end, not UTF-8", [&] {
    SseDataLineDecoder decoder;
    decoder.feed("data: \xff", lines);
    decoder.finish(lines);
  });
}

}  // namespace
}  // namespace korvel::infrastructure::http
