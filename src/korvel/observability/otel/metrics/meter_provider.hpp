// The metrics entry points: a provider with one reader, meters, counters, histograms and
// observable gauges, and the readers that collect them (in memory, or periodically into an
// exporter from a worker thread).
//
//   auto reader = std::make_shared<InMemoryMetricReader>();
//   auto provider = std::make_shared<MeterProvider>(Resource::create({{"service.name", "s"}}),
//                                                   reader);
//   auto meter = provider->get_meter("s");
//   meter->create_counter("hits", "Counter for hits")->add(1, {{"route", "/"}});
//   MetricsData data = reader->collect();
//
// Instrument storage sits under one mutex shared with collection, so a reader on another thread
// sees every entry whole. Gauge callbacks run during collection, on the collecting thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/observability/otel/metrics/metric_data.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

namespace korvel::observability::otel {

struct Observation {
  double value = 0;
  Attributes attributes{};
};

using GaugeCallback = std::function<std::vector<Observation>()>;

namespace internal {
struct MeterState;
}

class Counter {
 public:
  void add(double value, const Attributes& attributes);

 private:
  friend class Meter;
  Counter(std::shared_ptr<internal::MeterState> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}
  std::shared_ptr<internal::MeterState> state_;
  std::size_t index_;
};

class Histogram {
 public:
  void record(double value, const Attributes& attributes);

 private:
  friend class Meter;
  Histogram(std::shared_ptr<internal::MeterState> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}
  std::shared_ptr<internal::MeterState> state_;
  std::size_t index_;
};

class ObservableGauge {
 public:
  const std::string& name() const noexcept { return name_; }

 private:
  friend class Meter;
  explicit ObservableGauge(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class Meter {
 public:
  std::shared_ptr<Counter> create_counter(std::string name, std::string description = {});
  std::shared_ptr<Histogram> create_histogram(std::string name, std::string description = {});
  std::shared_ptr<ObservableGauge> create_observable_gauge(std::string name,
                                                           std::vector<GaugeCallback> callbacks,
                                                           std::string description = {});

 private:
  friend class MeterProvider;
  explicit Meter(std::shared_ptr<internal::MeterState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::MeterState> state_;
};

// Pulls what the instruments hold. A reader serves one provider.
class MetricReader {
 public:
  virtual ~MetricReader() = default;
  // What the provider's instruments hold now (nothing before the reader is attached).
  MetricsData collect();
  // A last collection for exporting readers; then the reader stops.
  virtual void shutdown() {}

 private:
  friend class MeterProvider;
  virtual void attached() {}
  std::shared_ptr<internal::MeterState> state_;

 protected:
  const std::shared_ptr<internal::MeterState>& state() const noexcept { return state_; }
};

class InMemoryMetricReader : public MetricReader {};

// Receives what a periodic reader collects, on its worker thread. Never raises.
class MetricExporter {
 public:
  virtual ~MetricExporter() = default;
  virtual bool export_(const MetricsData& data) = 0;
  virtual void shutdown() = 0;
};

struct PeriodicReaderOptions {
  double export_interval_ms = 60000;
  double export_timeout_ms = 30000;
};

// Collects and exports every interval from a worker thread of its own. `shutdown` makes a last
// collection, exports it, shuts the exporter down and returns within the export time-out.
class PeriodicExportingMetricReader : public MetricReader {
 public:
  // Raises ValueError for a null exporter or an interval that is not positive.
  explicit PeriodicExportingMetricReader(std::shared_ptr<MetricExporter> exporter,
                                         PeriodicReaderOptions options = {});
  ~PeriodicExportingMetricReader() override;
  void shutdown() override;
  double export_interval_ms() const noexcept { return options_.export_interval_ms; }

  struct Worker;

 private:
  void attached() override;
  std::shared_ptr<MetricExporter> exporter_;
  PeriodicReaderOptions options_;
  std::shared_ptr<Worker> worker_;
};

class MeterProvider {
 public:
  // Raises ValueError for a null reader.
  MeterProvider(Resource resource, std::shared_ptr<MetricReader> reader);
  std::shared_ptr<Meter> get_meter(std::string name);
  // Shuts the reader down; repeated calls do nothing more.
  void shutdown();

 private:
  std::shared_ptr<internal::MeterState> state_;
  std::shared_ptr<MetricReader> reader_;
  bool shut_down_ = false;
};

}  // namespace korvel::observability::otel
