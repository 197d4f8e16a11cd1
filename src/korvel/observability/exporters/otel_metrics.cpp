#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "korvel/build_options.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/observability/exporters/otel.hpp"

#if KORVEL_WITH_OTEL
#include "korvel/observability/otel/metrics/meter_provider.hpp"
#include "korvel/observability/otel/otlp/metric_exporter.hpp"
#endif

namespace korvel::observability::exporters {

#if KORVEL_WITH_OTEL

namespace {

otel::Attributes attributes_of(const metrics::Labels& labels) {
  otel::Attributes attributes;
  attributes.reserve(labels.size());
  for (const auto& [key, value] : labels) {
    if (attributes.size() == otel::MAX_ATTRIBUTES) break;
    attributes.emplace_back(key, value);
  }
  return attributes;
}

// Label sets that hold the same pairs in any order are one entry. Written into `key` so a
// caller that keeps it gets no allocation per point once it has grown.
void write_label_key(const metrics::Labels& labels,
                     std::vector<std::pair<std::string_view, std::string_view>>& pairs,
                     std::string& key) {
  pairs.clear();
  for (const auto& [name, value] : labels) pairs.emplace_back(name, value);
  std::sort(pairs.begin(), pairs.end());
  key.clear();
  for (const auto& [name, value] : pairs) {
    key.append(name).push_back('\0');
    key.append(value).push_back('\0');
  }
}

// Whether `attributes` are `labels`, pair for pair in the same order.
bool same_pairs(const otel::Attributes& attributes, const metrics::Labels& labels) {
  if (attributes.size() != std::min(labels.size(), otel::MAX_ATTRIBUTES)) return false;
  auto attribute = attributes.begin();
  for (const auto& [key, value] : labels) {
    if (attribute == attributes.end()) break;
    if (attribute->first != key || !attribute->second.is_string() ||
        attribute->second.get_ref<const std::string&>() != value) {
      return false;
    }
    ++attribute;
  }
  return true;
}

// The latest value of every label set of one gauge name, in first-seen order. Read by the
// reader's thread during collection, written by `export_`.
struct GaugeValues {
  std::vector<otel::Observation> entries;
  host::TextHashMap<std::size_t> index;
  std::size_t last = 0;  // the entry written last: callers mostly repeat a label set
};

}  // namespace

struct OTelMetricsExporter::Impl {
  std::shared_ptr<otel::MeterProvider> provider;
  std::shared_ptr<otel::Meter> meter;
  host::TextHashMap<std::shared_ptr<otel::Counter>> counters;
  host::TextHashMap<std::shared_ptr<otel::Histogram>> histograms;
  host::TextHashMap<std::shared_ptr<otel::ObservableGauge>> gauges;
  std::mutex gauge_mutex;
  host::TextHashMap<GaugeValues> gauge_values;
  // Scratch for the label key of the point being recorded, under gauge_mutex.
  std::vector<std::pair<std::string_view, std::string_view>> key_pairs;
  std::string key;

  // Stores the point's value as the latest of its label set; true when its name is new.
  bool record_gauge(const metrics::MetricPoint& point) {
    std::lock_guard<std::mutex> lock(gauge_mutex);
    auto [named, new_name] = gauge_values.try_emplace(point.name);
    auto& values = named->second;
    if (!new_name && same_pairs(values.entries[values.last].attributes, point.labels)) {
      values.entries[values.last].value = point.value;
      return false;
    }
    write_label_key(point.labels, key_pairs, key);
    if (auto seen = values.index.find(key); seen != values.index.end()) {
      values.last = seen->second;
      auto& entry = values.entries[values.last];
      entry.value = point.value;
      // Same pairs in another order: the latest order is the one reported.
      if (!same_pairs(entry.attributes, point.labels)) {
        entry.attributes = attributes_of(point.labels);
      }
    } else {
      values.last = values.entries.size();
      values.index.emplace(key, values.last);
      values.entries.push_back({point.value, attributes_of(point.labels)});
    }
    return new_name;
  }

  std::vector<otel::Observation> observe(const std::string& name) {
    std::lock_guard<std::mutex> lock(gauge_mutex);
    auto it = gauge_values.find(name);
    return it == gauge_values.end() ? std::vector<otel::Observation>{} : it->second.entries;
  }
};

OTelMetricsExporter::OTelMetricsExporter(std::string name, OTelMetricsExporterOptions options) {
  require_otel();
  service_name = std::move(name);
  auto reader = options.metric_reader;
  if (!reader) {
    auto exporter = std::make_shared<otel::OtlpHttpMetricExporter>(
        otel::OtlpHttpExporterOptions{.endpoint = options.endpoint, .headers = options.headers});
    reader = std::make_shared<otel::PeriodicExportingMetricReader>(
        exporter, otel::PeriodicReaderOptions{.export_interval_ms =
                                                  static_cast<double>(options.export_interval_ms)});
  }
  impl_ = std::make_shared<Impl>();
  impl_->provider = std::make_shared<otel::MeterProvider>(
      otel::Resource::create({{"service.name", service_name}}), reader);
  impl_->meter = impl_->provider->get_meter(service_name);
}

OTelMetricsExporter::~OTelMetricsExporter() = default;

void OTelMetricsExporter::export_(const std::vector<metrics::MetricPoint>& points) {
  for (const auto& point : points) {
    switch (point.type) {
      case metrics::MetricType::COUNTER: {
        auto& counter = impl_->counters[point.name];
        if (!counter)
          counter = impl_->meter->create_counter(point.name, "Counter for " + point.name);
        counter->add(point.value, attributes_of(point.labels));
        break;
      }
      case metrics::MetricType::HISTOGRAM: {
        auto& histogram = impl_->histograms[point.name];
        if (!histogram) {
          histogram = impl_->meter->create_histogram(point.name, "Histogram for " + point.name);
        }
        histogram->record(point.value, attributes_of(point.labels));
        break;
      }
      case metrics::MetricType::GAUGE: {
        if (impl_->record_gauge(point)) {
          std::weak_ptr<Impl> weak = impl_;
          otel::GaugeCallback observe = [weak, name = point.name] {
            auto impl = weak.lock();
            return impl ? impl->observe(name) : std::vector<otel::Observation>{};
          };
          impl_->gauges[point.name] = impl_->meter->create_observable_gauge(
              point.name, {observe}, "Gauge for " + point.name);
        }
        break;
      }
      default:
        break;  // summaries do not travel
    }
  }
}

void OTelMetricsExporter::shutdown() { impl_->provider->shutdown(); }

#else

struct OTelMetricsExporter::Impl {};
OTelMetricsExporter::OTelMetricsExporter(std::string, OTelMetricsExporterOptions) {
  require_otel();
}
OTelMetricsExporter::~OTelMetricsExporter() = default;
void OTelMetricsExporter::export_(const std::vector<metrics::MetricPoint>&) { require_otel(); }
void OTelMetricsExporter::shutdown() {}

#endif

}  // namespace korvel::observability::exporters
