// The tracing entry points: a resource naming the service, a provider owning the id generator
// and the span processors, tracers that start spans, and the spans themselves.
//
//   auto provider = std::make_shared<TracerProvider>(
//       Resource::create({{"service.name", "shop"}}), std::make_shared<RandomIdGenerator>());
//   provider->add_span_processor(std::make_shared<BatchSpanProcessor>(exporter));
//   auto tracer = provider->get_tracer("shop");
//   auto span = tracer->start_span("checkout", {.kind = SpanKind::SERVER});
//   span.add_event("paid", {}, now_ns);
//   span.end();
//   provider->shutdown();   // sends what is queued
//
// Every span is recorded and sampled. A span started without a valid parent is a root span:
// nothing is ever made current implicitly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/observability/otel/trace/batch_span_processor.hpp"
#include "korvel/observability/otel/trace/id_generator.hpp"

namespace korvel::observability::otel {

// The attributes describing what produces the telemetry.
struct Resource {
  Attributes attributes{};
  static Resource create(Attributes attributes) { return {std::move(attributes)}; }
};

// A context that may carry a parent span (usually a non-recording one made from a span context).
struct Context {
  std::optional<SpanContext> span{};
  static Context with_span(const SpanContext& parent) { return {parent}; }
};

// Nanoseconds since the POSIX epoch, now.
std::int64_t now_unix_ns();

class TracerProvider;

// A started span. Ending it hands it to the provider's processors; a span is ended once, and
// calls after that do nothing.
class Span {
 public:
  Span(Span&&) = default;
  Span& operator=(Span&&) = default;
  ~Span() = default;

  const SpanContext& context() const noexcept { return data_.context; }
  void set_status(StatusCode code, std::string description = {});
  void add_event(std::string name, Attributes attributes, std::int64_t time_ns);
  // Ends at `end_ns`, or now when absent.
  void end(std::optional<std::int64_t> end_ns = std::nullopt);
  bool is_ended() const noexcept { return ended_; }

 private:
  friend class Tracer;
  Span(std::shared_ptr<TracerProvider> provider, SpanData data)
      : provider_(std::move(provider)), data_(std::move(data)) {}
  std::shared_ptr<TracerProvider> provider_;
  SpanData data_;
  bool ended_ = false;
};

struct StartSpanOptions {
  const Context* parent = nullptr;
  SpanKind kind = SpanKind::INTERNAL;
  Attributes attributes{};
  std::optional<std::int64_t> start_ns{};
};

class Tracer {
 public:
  // Takes the parent's trace id when the parent carries a valid span context, otherwise asks the
  // id generator for one; asks it for the span id always.
  Span start_span(std::string name, StartSpanOptions options = {});
  const std::string& name() const noexcept { return name_; }

 private:
  friend class TracerProvider;
  Tracer(std::shared_ptr<TracerProvider> provider, std::string name)
      : provider_(std::move(provider)), name_(std::move(name)) {}
  std::shared_ptr<TracerProvider> provider_;
  std::string name_;
};

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  // Raises ValueError for a null id generator.
  TracerProvider(Resource resource, std::shared_ptr<IdGenerator> id_generator);

  void add_span_processor(std::shared_ptr<SpanProcessor> processor);
  std::shared_ptr<Tracer> get_tracer(std::string name);
  // Shuts every processor down, which sends what they hold first. Repeated calls do nothing
  // more.
  void shutdown();

  const Resource& resource() const noexcept { return *resource_; }
  IdGenerator& id_generator() noexcept { return *id_generator_; }
  void on_end(SpanData span);

 private:
  friend class Tracer;
  std::shared_ptr<const Resource> resource_;
  std::shared_ptr<IdGenerator> id_generator_;
  std::vector<std::shared_ptr<SpanProcessor>> processors_;
  bool shut_down_ = false;
};

}  // namespace korvel::observability::otel
