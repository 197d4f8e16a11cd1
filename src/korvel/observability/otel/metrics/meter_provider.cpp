#include "korvel/observability/otel/metrics/meter_provider.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <thread>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::otel {

const std::vector<double>& default_histogram_bounds() {
  static const std::vector<double> bounds = {0,   5,   10,   25,   50,   75,   100,  250,
                                             500, 750, 1000, 2500, 5000, 7500, 10000};
  return bounds;
}

namespace internal {

namespace {

// Texts go in behind their length, so no two different sets share a key, and as they travel:
// a label that is not UTF-8 is sent repaired, so labels that differ only in their ill-formed
// bytes are one series to a receiver, and one here. Other attribute values are numbers and
// flags, whose JSON form tells 1 from 1.0 and true.
void append_text(std::string& key, std::string_view text) {
  if (!host::unicode::is_valid_utf8(text)) {
    append_text(key, host::unicode::repair_utf8(text));
    return;
  }
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

void append_value(std::string& key, const Value& value) {
  if (value.is_string()) {
    key += 's';
    append_text(key, value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    key += '[';
    for (const Value& element : value) append_value(key, element);
    key += ']';
  } else {
    key += value.dump();
    key += ';';
  }
}

}  // namespace

// The identity of an attribute set, whatever the order of its pairs.
std::string attribute_key(const Attributes& attributes) {
  std::vector<const std::pair<std::string, Value>*> sorted;
  sorted.reserve(attributes.size());
  for (const auto& pair : attributes) sorted.push_back(&pair);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string key;
  for (auto* pair : sorted) {
    append_text(key, pair->first);
    append_value(key, pair->second);
  }
  return key;
}

struct Instrument {
  MetricData data;
  std::map<std::string, std::size_t> index;  // attribute key to point position
  std::vector<GaugeCallback> callbacks;
};

struct MeterState {
  std::mutex mutex;
  std::shared_ptr<const Resource> resource;
  std::string scope;
  std::int64_t start_ns = now_unix_ns();
  std::vector<Instrument> instruments;

  std::size_t add(std::string name, std::string description, InstrumentKind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    Instrument instrument;
    instrument.data.name = std::move(name);
    instrument.data.description = std::move(description);
    instrument.data.kind = kind;
    if (kind == InstrumentKind::HISTOGRAM) instrument.data.bounds = default_histogram_bounds();
    instruments.push_back(std::move(instrument));
    return instruments.size() - 1;
  }
};

}  // namespace internal

void Counter::add(double value, const Attributes& attributes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& instrument = state_->instruments[index_];
  auto [it, fresh] = instrument.index.try_emplace(internal::attribute_key(attributes),
                                                  instrument.data.numbers.size());
  if (fresh) instrument.data.numbers.push_back({attributes, 0});
  instrument.data.numbers[it->second].value += value;
}

void Histogram::record(double value, const Attributes& attributes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& instrument = state_->instruments[index_];
  auto [it, fresh] = instrument.index.try_emplace(internal::attribute_key(attributes),
                                                  instrument.data.histograms.size());
  const auto& bounds = instrument.data.bounds;
  if (fresh) {
    instrument.data.histograms.push_back(
        {.attributes = attributes,
         .min = std::numeric_limits<double>::infinity(),
         .max = -std::numeric_limits<double>::infinity(),
         .bucket_counts = std::vector<std::uint64_t>(bounds.size() + 1, 0)});
  }
  auto& point = instrument.data.histograms[it->second];
  ++point.count;
  point.sum += value;
  point.min = std::min(point.min, value);
  point.max = std::max(point.max, value);
  // A bucket holds the values up to and including its upper bound.
  auto bucket = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
  ++point.bucket_counts[static_cast<std::size_t>(bucket)];
}

std::shared_ptr<Counter> Meter::create_counter(std::string name, std::string description) {
  auto index = state_->add(std::move(name), std::move(description), InstrumentKind::COUNTER);
  return std::shared_ptr<Counter>(new Counter(state_, index));
}

std::shared_ptr<Histogram> Meter::create_histogram(std::string name, std::string description) {
  auto index = state_->add(std::move(name), std::move(description), InstrumentKind::HISTOGRAM);
  return std::shared_ptr<Histogram>(new Histogram(state_, index));
}

std::shared_ptr<ObservableGauge> Meter::create_observable_gauge(
    std::string name, std::vector<GaugeCallback> callbacks, std::string description) {
  auto index = state_->add(name, std::move(description), InstrumentKind::GAUGE);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->instruments[index].callbacks = std::move(callbacks);
  }
  return std::shared_ptr<ObservableGauge>(new ObservableGauge(std::move(name)));
}

namespace {
MetricsData collect_from(internal::MeterState* state_) {
  MetricsData out;
  if (!state_) return out;
  // Callbacks run outside the storage lock: they may take locks of their own.
  std::vector<std::pair<std::size_t, std::vector<GaugeCallback>>> gauges;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (std::size_t i = 0; i < state_->instruments.size(); ++i) {
      if (!state_->instruments[i].callbacks.empty()) {
        gauges.emplace_back(i, state_->instruments[i].callbacks);
      }
    }
  }
  std::map<std::size_t, std::vector<NumberPoint>> observed;
  for (auto& [index, callbacks] : gauges) {
    for (auto& callback : callbacks) {
      try {
        for (auto& observation : callback()) {
          observed[index].push_back({std::move(observation.attributes), observation.value});
        }
      } catch (const std::exception& error) {
        logging::get_named_logger("korvel.observability.otel")
            ->warning(std::string("a gauge callback failed: ") + error.what());
      }
    }
  }
  auto now = now_unix_ns();
  std::lock_guard<std::mutex> lock(state_->mutex);
  out.resource = state_->resource;
  out.scope = state_->scope;
  for (std::size_t i = 0; i < state_->instruments.size(); ++i) {
    MetricData data = state_->instruments[i].data;
    if (data.kind == InstrumentKind::GAUGE) data.numbers = std::move(observed[i]);
    if (data.numbers.empty() && data.histograms.empty()) continue;
    data.start_ns = state_->start_ns;
    data.time_ns = now;
    out.metrics.push_back(std::move(data));
  }
  return out;
}
}  // namespace

MetricsData MetricReader::collect() { return collect_from(state_.get()); }

struct PeriodicExportingMetricReader::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  bool stopping = false;
  bool finished = false;
  std::thread thread;
};

PeriodicExportingMetricReader::PeriodicExportingMetricReader(
    std::shared_ptr<MetricExporter> exporter, PeriodicReaderOptions options)
    : exporter_(std::move(exporter)), options_(options) {
  if (!exporter_) throw ValueError("metric exporter must not be null");
  if (!(options_.export_interval_ms > 0)) {
    throw ValueError("export interval must be positive, got " +
                     std::to_string(options_.export_interval_ms));
  }
}

PeriodicExportingMetricReader::~PeriodicExportingMetricReader() { shutdown(); }

namespace {
void run_periodic(std::shared_ptr<PeriodicExportingMetricReader::Worker> worker,
                  std::shared_ptr<MetricExporter> exporter,
                  std::shared_ptr<internal::MeterState> state, double interval_ms) {
  std::unique_lock<std::mutex> lock(worker->mutex);
  for (;;) {
    bool last = worker->wake.wait_for(lock, std::chrono::duration<double, std::milli>(interval_ms),
                                      [&] { return worker->stopping; });
    lock.unlock();
    auto data = collect_from(state.get());
    if (!data.metrics.empty()) exporter->export_(data);
    lock.lock();
    if (last) break;
  }
  lock.unlock();
  exporter->shutdown();
  lock.lock();
  worker->finished = true;
  worker->finished_cv.notify_all();
}
}  // namespace

void PeriodicExportingMetricReader::attached() {
  worker_ = std::make_shared<Worker>();
  worker_->thread =
      std::thread(run_periodic, worker_, exporter_, state(), options_.export_interval_ms);
}

void PeriodicExportingMetricReader::shutdown() {
  if (!worker_) return;
  std::unique_lock<std::mutex> lock(worker_->mutex);
  if (worker_->stopping) return;
  worker_->stopping = true;
  worker_->wake.notify_one();
  bool done = worker_->finished_cv.wait_for(
      lock, std::chrono::duration<double, std::milli>(options_.export_timeout_ms),
      [this] { return worker_->finished; });
  lock.unlock();
  if (done) {
    worker_->thread.join();
  } else {
    // A worker stuck in its exporter past the time-out may not touch this reader again; it
    // is left holding only what it shares. The last collection already happened.
    worker_->thread.detach();
  }
}

MeterProvider::MeterProvider(Resource resource, std::shared_ptr<MetricReader> reader)
    : state_(std::make_shared<internal::MeterState>()), reader_(std::move(reader)) {
  if (!reader_) throw ValueError("metric reader must not be null");
  state_->resource = std::make_shared<const Resource>(std::move(resource));
  reader_->state_ = state_;
  reader_->attached();
}

std::shared_ptr<Meter> MeterProvider::get_meter(std::string name) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->scope.empty()) state_->scope = std::move(name);
  }
  return std::shared_ptr<Meter>(new Meter(state_));
}

void MeterProvider::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  reader_->shutdown();
}

}  // namespace korvel::observability::otel
