#include "korvel/observability/context.hpp"

#include "korvel/observability/utils/id_generators.hpp"

namespace korvel::observability {

namespace {

using ContextPointer = std::shared_ptr<ObservabilityContext>;

async::ContextVar<ContextPointer>& current_context() {
  static async::ContextVar<ContextPointer> variable("observability_context", nullptr);
  return variable;
}

ContextPointer new_context(ObservabilityContextOptions options) {
  // The trace id is settled first, so a generated one is drawn before the span id.
  std::string trace_id = options.trace_id && !options.trace_id->empty()
                             ? std::move(*options.trace_id)
                             : utils::generate_trace_id();
  std::string span_id = utils::generate_span_id();
  return std::make_shared<ObservabilityContext>(
      ObservabilityContext{.trace_id = std::move(trace_id),
                           .span_id = std::move(span_id),
                           .request_id = std::move(options.request_id),
                           .conversation_id = std::move(options.conversation_id),
                           .session_id = std::move(options.session_id)});
}

}  // namespace

ObservabilityScope::ObservabilityScope(ObservabilityContextOptions options)
    : context_(new_context(std::move(options))), token_(current_context().set(context_)) {}

ObservabilityScope::~ObservabilityScope() { current_context().reset(token_); }

std::shared_ptr<ObservabilityContext> get_current_context() { return current_context().get(); }

}  // namespace korvel::observability
