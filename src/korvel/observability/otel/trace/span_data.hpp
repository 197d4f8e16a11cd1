// What a finished span is made of when it leaves the tracer: its context, parent, timing, status,
// attributes and events, with ids as the integers the wire carries most significant byte first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/observability/otel/attributes.hpp"

namespace korvel::observability::otel {

using TraceId = unsigned __int128;
using SpanId = std::uint64_t;

inline constexpr std::uint8_t TRACE_FLAG_SAMPLED = 1;

// Identifies a span within its trace. Valid when both ids are non-zero.
struct SpanContext {
  TraceId trace_id = 0;
  SpanId span_id = 0;
  bool remote = false;
  std::uint8_t trace_flags = 0;

  bool is_valid() const noexcept { return trace_id != 0 && span_id != 0; }
  bool operator==(const SpanContext&) const = default;
};

// Numbered as on the wire.
enum class SpanKind { INTERNAL = 1, SERVER = 2, CLIENT = 3, PRODUCER = 4, CONSUMER = 5 };
enum class StatusCode { UNSET = 0, OK = 1, ERROR = 2 };

struct Resource;

struct SpanEventData {
  std::string name{};
  std::int64_t time_ns = 0;
  Attributes attributes{};
};

struct SpanData {
  std::shared_ptr<const Resource> resource{};  // of the provider that started it
  std::string scope{};                         // the name of the tracer that started it
  SpanContext context{};
  SpanId parent_span_id = 0;  // 0: a root span
  std::string name{};
  SpanKind kind = SpanKind::INTERNAL;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  StatusCode status = StatusCode::UNSET;
  std::string status_description{};
  Attributes attributes{};
  std::vector<SpanEventData> events{};
};

}  // namespace korvel::observability::otel
