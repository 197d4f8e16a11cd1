#include "korvel/observability/otel/trace/tracer_provider.hpp"

#include <chrono>

#include "korvel/host/errors.hpp"

namespace korvel::observability::otel {

std::int64_t now_unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Span::set_status(StatusCode code, std::string description) {
  if (ended_) return;
  data_.status = code;
  data_.status_description = code == StatusCode::ERROR ? std::move(description) : std::string();
}

void Span::add_event(std::string name, Attributes attributes, std::int64_t time_ns) {
  if (ended_) return;
  if (attributes.size() > MAX_ATTRIBUTES) attributes.resize(MAX_ATTRIBUTES);
  data_.events.push_back({std::move(name), time_ns, std::move(attributes)});
}

void Span::end(std::optional<std::int64_t> end_ns) {
  if (ended_) return;
  ended_ = true;
  data_.end_ns = end_ns ? *end_ns : now_unix_ns();
  provider_->on_end(std::move(data_));
}

Span Tracer::start_span(std::string name, StartSpanOptions options) {
  SpanData data;
  data.resource = provider_->resource_;
  data.scope = name_;
  auto& ids = provider_->id_generator();
  if (options.parent && options.parent->span && options.parent->span->is_valid()) {
    data.context.trace_id = options.parent->span->trace_id;
    data.parent_span_id = options.parent->span->span_id;
  } else {
    data.context.trace_id = ids.generate_trace_id();
  }
  data.context.span_id = ids.generate_span_id();
  data.context.trace_flags = TRACE_FLAG_SAMPLED;
  data.name = std::move(name);
  data.kind = options.kind;
  data.start_ns = options.start_ns ? *options.start_ns : now_unix_ns();
  if (options.attributes.size() > MAX_ATTRIBUTES) options.attributes.resize(MAX_ATTRIBUTES);
  data.attributes = std::move(options.attributes);
  return Span(provider_, std::move(data));
}

TracerProvider::TracerProvider(Resource resource, std::shared_ptr<IdGenerator> id_generator)
    : resource_(std::make_shared<const Resource>(std::move(resource))),
      id_generator_(std::move(id_generator)) {
  if (!id_generator_) throw ValueError("id generator must not be null");
}

void TracerProvider::add_span_processor(std::shared_ptr<SpanProcessor> processor) {
  if (!processor) throw ValueError("span processor must not be null");
  processors_.push_back(std::move(processor));
}

std::shared_ptr<Tracer> TracerProvider::get_tracer(std::string name) {
  return std::shared_ptr<Tracer>(new Tracer(shared_from_this(), std::move(name)));
}

void TracerProvider::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  for (auto& processor : processors_) processor->shutdown();
}

void TracerProvider::on_end(SpanData span) {
  if (shut_down_) return;
  if (processors_.size() == 1) {
    processors_.front()->on_end(std::move(span));
    return;
  }
  for (auto& processor : processors_) processor->on_end(span);
}

}  // namespace korvel::observability::otel
