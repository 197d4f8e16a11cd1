#include "korvel/infrastructure/http/sse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/errors.hpp"

namespace korvel::infrastructure::http {

namespace {

// The stream is an answer that began: its request may have been delivered. Whether it is safe to
// send twice is known only to the reader of an HttpBody, which says so before passing it on.
[[noreturn]] void throw_broken_stream(std::string message) {
  HttpProtocolError error(std::move(message));
  error.with_delivery(true, false);
  throw error;
}

}  // namespace

namespace internal {

void throw_sse_line_too_long(std::size_t limit) {
  throw_broken_stream(fmt::format(
      "event stream line longer than {} bytes (raise SseLimits.max_line_bytes to accept it)",
      limit));
}

void check_sse_utf8(std::string_view line) {
  if (!host::unicode::is_valid_utf8(line)) throw_broken_stream("event stream is not valid UTF-8");
}

}  // namespace internal

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void SseEventDecoder::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  lines_.feed(bytes, [this, &out](std::string_view line) { on_line(line, out); });
}

void SseEventDecoder::finish(std::vector<SseEvent>& /*out*/) {
  pending_ = SseEvent();
  has_data_ = false;
}

void SseEventDecoder::on_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    if (has_data_) {
      pending_.id = last_id_;
      out.push_back(std::move(pending_));
    }
    pending_ = SseEvent();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;
  std::string_view field = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    const std::size_t grown = pending_.data.size() + (has_data_ ? 1 : 0) + value.size();
    if (grown > limits_.max_event_bytes) {
      throw_broken_stream(fmt::format(
          "event stream event larger than {} bytes (raise SseLimits.max_event_bytes to accept it)",
          limits_.max_event_bytes));
    }
    if (has_data_) pending_.data.push_back('\n');
    pending_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    pending_.event = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  } else if (field == "retry") {
    if (all_digits(value)) pending_.retry = std::stoll(std::string(value));
  }
}

namespace {

// Feeds the chunks to the decoder and hands on what it completes. Items completed before a broken
// line still reach the consumer, then the error does, saying whether its request is safe to send
// twice.
template <class T, class Decoder>
async::Generator<T> decode_chunks(async::Generator<std::string> chunks, Decoder decoder,
                                  bool retry_safe) {
  std::vector<T> ready;
  for (bool more = true; more;) {
    std::optional<std::string> chunk = co_await chunks.next();
    more = chunk.has_value();
    std::exception_ptr error;
    try {
      if (more) {
        decoder.feed(*chunk, ready);
      } else {
        decoder.finish(ready);
      }
    } catch (HttpProtocolError& broken) {
      broken.with_delivery(true, retry_safe);
      error = std::current_exception();
    }
    for (T& item : ready) co_yield std::move(item);
    ready.clear();
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace

async::Generator<SseEvent> read_sse_events(async::Generator<std::string> chunks, SseLimits limits) {
  return decode_chunks<SseEvent>(std::move(chunks), SseEventDecoder(limits), false);
}

async::Generator<SseEvent> read_sse_events(HttpBody body, SseLimits limits) {
  const bool retry_safe = body.retry_safe();
  return decode_chunks<SseEvent>(std::move(body), SseEventDecoder(limits), retry_safe);
}

async::Generator<std::string> read_sse_data_lines(async::Generator<std::string> chunks,
                                                  SseLimits limits) {
  return decode_chunks<std::string>(std::move(chunks), SseDataLineDecoder(limits), false);
}

async::Generator<std::string> read_sse_data_lines(HttpBody body, SseLimits limits) {
  const bool retry_safe = body.retry_safe();
  return decode_chunks<std::string>(std::move(body), SseDataLineDecoder(limits), retry_safe);
}

}  // namespace korvel::infrastructure::http
