#include "korvel/observability/observability.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "support/log_records.hpp"

namespace korvel::observability {
namespace {

// An exporter of all three kinds that notes every call in a shared journal, and may fail.
class JournalExporter : public exporters::TraceExporter,
                        public exporters::MetricsExporter,
                        public exporters::AuditExporter {
 public:
  JournalExporter(std::string name, std::shared_ptr<std::vector<std::string>> journal,
                  bool failing = false)
      : name_(std::move(name)), journal_(std::move(journal)), failing_(failing) {}

  const void* last_batch = nullptr;
  // Runs at every call, after the call is noted.
  std::function<void()> during_call;

  void export_(const tracing::SpanBatch& spans) override { note("spans", &spans); }
  void export_(const std::vector<metrics::MetricPoint>& points) override {
    note("metrics", &points);
  }
  void export_(const audit::AuditBatch& events) override { note("audit", &events); }
  void shutdown() override { note("shutdown", nullptr); }

 private:
  void note(const std::string& what, const void* batch) {
    journal_->push_back(name_ + ":" + what);
    last_batch = batch;
    if (during_call) during_call();
    if (failing_) throw RuntimeError(name_ + " is down");
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
  bool failing_;
};

constexpr std::string_view kCollectorLog = "korvel.observability.collector";

struct CollectorTest : ::testing::Test {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  ObservabilityCollector collector{ObservabilityConfig{}};
  std::shared_ptr<JournalExporter> make(const std::string& name, bool failing = false) {
    return std::make_shared<JournalExporter>(name, journal, failing);
  }
};

TEST_F(CollectorTest, NewCollectorDoesNothingAndLogsNothing) {
  ::korvel::logging::LogCapture log;
  collector.export_spans({});
  collector.export_metrics({});
  collector.export_audit_events({});
  collector.shutdown();
  EXPECT_TRUE(journal->empty());
  EXPECT_TRUE(test_support::records_from(log, kCollectorLog).empty());
}

TEST_F(CollectorTest, AFailingExporterIsLoggedAndSkipped) {
  ::korvel::logging::LogCapture log;
  auto first = make("first"), second = make("second", true), third = make("third");
  for (const auto& exporter : {first, second, third}) collector.add_trace_exporter(exporter);

  const tracing::SpanBatch batch;  // an empty batch is handed on like any other
  collector.export_spans(batch);
  collector.export_spans(batch);
  EXPECT_EQ(*journal, (std::vector<std::string>{"first:spans", "second:spans", "third:spans",
                                                "first:spans", "second:spans", "third:spans"}));
  EXPECT_EQ(first->last_batch, &batch);
  EXPECT_EQ(third->last_batch, &batch);
  const auto records = test_support::records_from(log, kCollectorLog);
  ASSERT_EQ(records.size(), 2u);
  const auto& record = records[0];
  EXPECT_EQ(record.level, ::korvel::logging::Level::WARNING);
  EXPECT_TRUE(record.message.starts_with("Trace exporter <JournalExporter object at 0x"))
      << record.message;
  EXPECT_TRUE(record.message.ends_with("> failed to export spans: second is down"));
  EXPECT_EQ(record.extra, (Value{{"error", "second is down"}, {"error_type", "RuntimeError"}}));
}

TEST_F(CollectorTest, ShutsDownTraceThenMetricsThenAuditOncePerRegistration) {
  ::korvel::logging::LogCapture log;
  auto all = make("all"), twice = make("twice"), broken = make("broken", true);
  collector.add_audit_exporter(all);
  collector.add_metrics_exporter(twice);
  collector.add_metrics_exporter(twice);
  collector.add_trace_exporter(broken);
  collector.add_trace_exporter(all);
  collector.add_metrics_exporter(all);

  collector.export_metrics({});
  collector.shutdown();
  EXPECT_EQ(*journal, (std::vector<std::string>{"twice:metrics", "twice:metrics", "all:metrics",
                                                "broken:shutdown", "all:shutdown",  // trace list
                                                "twice:shutdown", "twice:shutdown",
                                                "all:shutdown",     // metrics list
                                                "all:shutdown"}));  // audit list
  const auto messages = test_support::messages_from(log, kCollectorLog);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].ends_with("> failed to shut down: broken is down"));

  journal->clear();
  collector.export_audit_events({});  // still delivers after shutdown
  EXPECT_EQ(*journal, std::vector<std::string>{"all:audit"});
}

TEST_F(CollectorTest, AnExporterAddedDuringAnExportJoinsFromTheNextBatch) {
  auto recruiter = make("recruiter");
  recruiter->during_call = [&] {
    auto recruit = make("recruit");
    collector.add_trace_exporter(recruit);
    collector.add_metrics_exporter(recruit);
    collector.add_audit_exporter(recruit);
  };
  collector.add_trace_exporter(recruiter);
  collector.add_metrics_exporter(recruiter);
  collector.add_audit_exporter(recruiter);

  collector.export_spans({});         // recruits one exporter of each kind
  collector.export_metrics({});       // one recruit listed, a second joins
  collector.export_audit_events({});  // two recruits listed, a third joins
  EXPECT_EQ(*journal,
            (std::vector<std::string>{"recruiter:spans", "recruiter:metrics", "recruit:metrics",
                                      "recruiter:audit", "recruit:audit", "recruit:audit"}));
}

TEST_F(CollectorTest, RefusesANullExporter) {
  EXPECT_THROW(collector.add_trace_exporter(nullptr), TypeError);
  EXPECT_THROW(collector.add_metrics_exporter(nullptr), TypeError);
  EXPECT_THROW(collector.add_audit_exporter(nullptr), TypeError);
  collector.export_spans({});
  collector.export_metrics({});
  collector.export_audit_events({});
  collector.shutdown();
  EXPECT_TRUE(journal->empty());
}

TEST(Collector, WarnsOnceAboutSwitchesNothingHonours) {
  ::korvel::logging::LogCapture log;
  ObservabilityConfig config;
  config.tracing_enabled = false;
  config.sampling_rate = 0.5;
  config.audit_enabled = false;
  config.audit_retention_days = 30;
  ObservabilityCollector first(config);
  ObservabilityCollector second(config);
  ObservabilityCollector plain{ObservabilityConfig{}};
  const auto messages = test_support::messages_from(log, "korvel.observability.config");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].starts_with(
      "config key 'observability.tracing_enabled' parsed but nothing in this engine reads it"));
  EXPECT_TRUE(messages[3].starts_with("config key 'observability.audit_retention_days'"));
  EXPECT_EQ(first.config(), config);
}

}  // namespace
}  // namespace korvel::observability
