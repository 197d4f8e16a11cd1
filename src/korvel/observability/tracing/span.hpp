// The vocabulary of tracing: span kinds and statuses, span events and the span record.
//
// A span records one timed piece of work of a request: what it was, its parent, when it started
// and ended, whether it failed, named attributes, timestamped events and optional facts about a
// model or tool call. Spans are mutable and shared: the trace context completes the very record
// it handed out, and exporters receive the records themselves, not copies.
//
//   auto span = trace.start_span("retrieve", SpanKind::CLIENT);
//   span->attributes["top_k"] = 5;
//   trace.end_span(span);
#pragma once

#include <boost/describe.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::observability::tracing {

// Written out as "internal", "server", "client", "producer", "consumer".
enum class SpanKind { INTERNAL, SERVER, CLIENT, PRODUCER, CONSUMER };
BOOST_DESCRIBE_ENUM(SpanKind, INTERNAL, SERVER, CLIENT, PRODUCER, CONSUMER)

// Written out as "ok", "error", "unset".
enum class SpanStatus { OK, ERROR, UNSET };
BOOST_DESCRIBE_ENUM(SpanStatus, OK, ERROR, UNSET)

// Something that happened at one instant during a span.
struct SpanEvent {
  std::string name{};
  host::Timestamp timestamp{};
  Value attributes = Value::object();
};
BOOST_DESCRIBE_STRUCT(SpanEvent, (), (name, timestamp, attributes))
KORVEL_RECORD_EQUALITY(SpanEvent)

// One timed piece of work. `end` and `duration` (milliseconds) stay absent while it is open.
struct Span {
  std::string trace_id{};
  std::string span_id{};
  std::optional<std::string> parent_span_id{};
  std::string name{};
  SpanKind kind = SpanKind::INTERNAL;
  host::Timestamp start{};
  std::optional<host::Timestamp> end{};
  std::optional<double> duration{};
  SpanStatus status = SpanStatus::UNSET;
  std::optional<std::string> status_message{};
  Value attributes = Value::object();
  std::vector<SpanEvent> events{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<long long> token_input{};
  std::optional<long long> token_output{};
  std::optional<std::string> tool_name{};
  std::optional<std::string> operation{};
};
BOOST_DESCRIBE_STRUCT(Span, (),
                      (trace_id, span_id, parent_span_id, name, kind, start, end, duration, status,
                       status_message, attributes, events, provider, model, token_input,
                       token_output, tool_name, operation))
KORVEL_RECORD_EQUALITY(Span)

// A batch of spans as the collector hands it to trace exporters.
using SpanBatch = std::vector<std::shared_ptr<Span>>;

}  // namespace korvel::observability::tracing
