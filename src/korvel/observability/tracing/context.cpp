#include "korvel/observability/tracing/context.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/utils/id_generators.hpp"
#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::tracing {

TraceContext::TraceContext(std::string trace_id, std::string request_id,
                           TraceContextOptions options)
    : trace_id(std::move(trace_id)),
      request_id(std::move(request_id)),
      conversation_id(std::move(options.conversation_id)),
      session_id(std::move(options.session_id)),
      collector_(std::move(options.collector)) {}

std::shared_ptr<Span> TraceContext::start_span(std::string name, SpanKind kind, Value attributes) {
  std::optional<std::string> parent;
  if (!span_stack_.empty()) parent = span_stack_.back()->span_id;
  auto span = std::make_shared<Span>(Span{.trace_id = trace_id,
                                          .span_id = utils::generate_span_id(),
                                          .parent_span_id = std::move(parent),
                                          .name = std::move(name),
                                          .kind = kind,
                                          .start = utils::now_utc(),
                                          .status = SpanStatus::UNSET,
                                          .attributes = std::move(attributes)});
  span_stack_.push_back(span);
  return span;
}

void TraceContext::end_span(const std::shared_ptr<Span>& span) {
  span->end = utils::now_utc();
  span->duration = utils::duration_ms(span->start, *span->end);
  if (auto it = std::find(span_stack_.begin(), span_stack_.end(), span); it != span_stack_.end()) {
    span_stack_.erase(it);
  }
  if (collector_) collector_->export_spans({span});
}

namespace {

void mark_error(Span& span, const std::string& type, const std::string& message) {
  span.status = SpanStatus::ERROR;
  span.status_message = message;
  span.events.push_back(
      SpanEvent{.name = "exception",
                .timestamp = utils::now_utc(),
                .attributes = {{"exception.type", type}, {"exception.message", message}}});
}

}  // namespace

void TraceContext::record_error(const std::shared_ptr<Span>& span, const std::exception& error) {
  mark_error(*span, host::class_name_of(error), error.what());
}

void TraceContext::record_error(const std::shared_ptr<Span>& span,
                                const async::CancelledError& error) {
  mark_error(*span, std::string(error.class_name()), error.message());
}

}  // namespace korvel::observability::tracing
