// The spans of one request: a stack of open spans and their export when they end.
//
// A new span becomes the child of the innermost open span. Ending a span stamps its end and
// duration (wall-clock milliseconds), takes it off the stack wherever it stands, and hands it to
// the collector as a batch of one. Nothing in this class sets OK: a span without a recorded
// error ends UNSET.
//
//   TraceContext trace(utils::generate_trace_id(), request_id, {.collector = collector});
//   auto span = trace.start_span("http.request", SpanKind::SERVER, {{"type", "chat"}});
//   try { serve(); } catch (const std::exception& e) { trace.record_error(span, e); throw; }
//   trace.end_span(span);
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/host/value.hpp"
#include "korvel/observability/tracing/span.hpp"

namespace korvel::observability {
class ObservabilityCollector;
}  // namespace korvel::observability

namespace korvel::observability::tracing {

struct TraceContextOptions {
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};
  // Where ended spans go; without one, ending a span only completes it.
  std::shared_ptr<ObservabilityCollector> collector{};
};

// Per-request span stack. Used by one task at a time; takes no lock. Spans still open when the
// context is dropped are never exported.
class TraceContext {
 public:
  TraceContext(std::string trace_id, std::string request_id, TraceContextOptions options = {});

  // Copied into every span started afterwards.
  std::string trace_id;
  // Kept for callers; not copied into spans.
  std::string request_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> session_id;

  // Opens a span (status UNSET, a new span id, start now in UTC) as the child of the innermost
  // open span and pushes it. `attributes` (a map) becomes a new map of the span.
  std::shared_ptr<Span> start_span(std::string name, SpanKind kind = SpanKind::INTERNAL,
                                   Value attributes = Value::object());
  // Sets end and duration, removes this very span from the stack when it is there (spans above
  // it stay), then exports it when the context has a collector. Ending twice re-stamps and
  // re-exports.
  void end_span(const std::shared_ptr<Span>& span);
  // Marks the span ERROR with the error's text and appends an "exception" event carrying
  // "exception.type" (bare class name) and "exception.message". Neither ends nor exports it.
  void record_error(const std::shared_ptr<Span>& span, const std::exception& error);
  // The same for a CancelledError that counts as a failure of the traced work (its type is
  // "CancelledError").
  void record_error(const std::shared_ptr<Span>& span, const async::CancelledError& error);

 private:
  std::vector<std::shared_ptr<Span>> span_stack_;
  std::shared_ptr<ObservabilityCollector> collector_;
};

}  // namespace korvel::observability::tracing
