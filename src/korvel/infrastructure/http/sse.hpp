// Reading a server-sent event stream (`text/event-stream`) from a body's chunks.
//
// Two readers over the same line rules (LF, CRLF or CR end a line; strict UTF-8; a leading byte
// order mark skipped; a cap on a line's length and on an event's size):
//   - `read_sse_events`: standard events. `event`, `data` (lines joined with "\n"), `id` and
//     `retry` fields; a blank line dispatches; comments and unknown fields are skipped; an event
//     with no data is not dispatched; an event the stream ends inside is dropped.
//   - `read_sse_data_lines`: each `data:` line's value on its own (one space after the colon
//     dropped when present), never joined; every other line is skipped. A last line the stream
//     ends without a line end still counts.
// A broken rule or cap raises HttpProtocolError from `next()`; errors of the chunk source pass
// through unchanged. Some of an answer came, so the error says its request may have been
// delivered; read from an HttpStream's body it is retryable when that request is safe to send
// twice, and never when read from other chunks (or fed to a decoder by hand), whose request is not
// known.
//
//   HttpStream stream = co_await client.stream(request);
//   auto lines = read_sse_data_lines(std::move(stream.body));
//   while (auto line = co_await lines.next()) {
//     if (*line == "[DONE]") break;
//     handle(Value::parse(*line));
//   }
//
// `SseEventDecoder` and `SseDataLineDecoder` are the same readers fed by hand, chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/host/record.hpp"
#include "korvel/infrastructure/http/internal/sse_lines.hpp"
#include "korvel/infrastructure/http/response.hpp"

namespace korvel::infrastructure::http {

struct SseEvent {
  // The `event` field; "message" when the event named none.
  std::string event = "message";
  std::string data{};
  // The last `id` the stream set, at or before this event (it carries over to later events).
  std::optional<std::string> id{};
  // A valid `retry` field (milliseconds) of this event.
  std::optional<std::int64_t> retry{};

  bool operator==(const SseEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(SseEvent, (), (event, data, id, retry))

struct SseLimits {
  // The longest line, in bytes, without its line end.
  std::size_t max_line_bytes = 1024 * 1024;
  // The most data one event may gather, in bytes.
  std::size_t max_event_bytes = 16 * 1024 * 1024;
};

// Standard events from the stream's chunks.
async::Generator<SseEvent> read_sse_events(async::Generator<std::string> chunks,
                                           SseLimits limits = {});
async::Generator<SseEvent> read_sse_events(HttpBody body, SseLimits limits = {});

// The value of each `data:` line from the stream's chunks.
async::Generator<std::string> read_sse_data_lines(async::Generator<std::string> chunks,
                                                  SseLimits limits = {});
async::Generator<std::string> read_sse_data_lines(HttpBody body, SseLimits limits = {});

// Standard events, fed chunk by chunk.
class SseEventDecoder {
 public:
  explicit SseEventDecoder(SseLimits limits = {})
      : limits_(limits), lines_(limits.max_line_bytes) {}

  // Appends the events `bytes` completes to `out`.
  void feed(std::string_view bytes, std::vector<SseEvent>& out);
  // The end of the stream: an event not yet dispatched is dropped (nothing is appended).
  void finish(std::vector<SseEvent>& out);

 private:
  void on_line(std::string_view line, std::vector<SseEvent>& out);

  SseLimits limits_;
  internal::SseLineSplitter lines_;
  SseEvent pending_;
  bool has_data_ = false;
  std::optional<std::string> last_id_;
};

// The values of `data:` lines, fed chunk by chunk.
class SseDataLineDecoder {
 public:
  explicit SseDataLineDecoder(SseLimits limits = {}) : lines_(limits.max_line_bytes) {}

  // Appends the value of each `data:` line `bytes` completes to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out) {
    lines_.feed(bytes, [&out](std::string_view line) { take(line, out); });
  }
  // The end of the stream: a last `data:` line without a line end is appended too.
  void finish(std::vector<std::string>& out) {
    lines_.finish([&out](std::string_view line) { take(line, out); });
  }

 private:
  static void take(std::string_view line, std::vector<std::string>& out) {
    if (!line.starts_with("data:")) return;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    out.emplace_back(line);
  }

  internal::SseLineSplitter lines_;
};

}  // namespace korvel::infrastructure::http
