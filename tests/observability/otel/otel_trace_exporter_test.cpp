#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "korvel/observability/exporters/otel.hpp"
#include "korvel/observability/otel/trace/span_exporter.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

namespace korvel::observability::exporters {
namespace {

using tracing::Span;
using tracing::SpanBatch;
using tracing::SpanKind;
using tracing::SpanStatus;

std::string hex(unsigned __int128 value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) {
    out += fmt::format("{:02x}", static_cast<unsigned>((value >> (8 * i)) & 0xff));
  }
  return out;
}

TEST(OTelIds, DerivedFromTheLeadingDigestBytes) {
  EXPECT_EQ(hex(derive_trace_id("abc"), 16), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(hex(derive_span_id("abc"), 8), "ba7816bf8f01cfea");
  EXPECT_EQ(derive_trace_id("a-b"), derive_trace_id("a-b"));
  EXPECT_NE(derive_trace_id("a-b"), derive_trace_id("ab"));
}

TEST(OTelIds, LeadingZeroBytesBecomeTheSmallestValidId) {
  // No input is known whose digest starts with 16 zero bytes, so the digest is given.
  struct Case {
    std::array<std::uint8_t, 32> digest;
    std::string trace_id;
    std::string span_id;
  };
  std::array<std::uint8_t, 32> zero{};
  auto zero_then_one = zero;
  zero_then_one[16] = 1;  // past both ids: they still read zero
  auto low_byte = zero;
  low_byte[15] = 7;  // the trace id's last byte; the span id's bytes stay zero
  for (const auto& c : {Case{zero, "00000000000000000000000000000001", "0000000000000001"},
                        Case{zero_then_one, "00000000000000000000000000000001", "0000000000000001"},
                        Case{low_byte, "00000000000000000000000000000007", "0000000000000001"}}) {
    SCOPED_TRACE(c.trace_id);
    EXPECT_EQ(hex(internal::trace_id_from_digest(c.digest), 16), c.trace_id);
    EXPECT_EQ(hex(internal::span_id_from_digest(c.digest), 8), c.span_id);
  }
}

TEST(OTelIds, TimesAreExactNanoseconds) {
  struct Case {
    host::Timestamp moment;
    std::int64_t ns;
  };
  for (const auto& c :
       {Case{host::Timestamp::from_epoch_us(1'734'600'000'123'457), 1'734'600'000'123'457'000},
        Case{host::Timestamp::naive(1970, 1, 1, 0, 0, 1, 1), 1'000'001'000},
        Case{host::Timestamp::utc(1969, 12, 31, 23, 59, 59), -1'000'000'000}}) {
    SCOPED_TRACE(c.moment.isoformat());
    EXPECT_EQ(to_unix_ns(c.moment), c.ns);
  }
}

TEST(OTelAvailability, GuardRaisesTheHintAloneWhenMissing) {
  try {
    internal::require_otel(false);
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()), OTEL_INSTALL_HINT);
  }
  EXPECT_TRUE(OTEL_AVAILABLE);
  require_otel();
  require_otel();
}

TEST(SeededIdGenerator, HandsOutTheLastSeedAsOftenAsAsked) {
  SeededIdGenerator ids;
  EXPECT_EQ(ids.generate_trace_id(), 0u);
  EXPECT_EQ(ids.generate_span_id(), 0u);
  ids.seed(7, 9);
  ids.seed(5, 6);
  EXPECT_EQ(ids.generate_trace_id(), 5u);
  EXPECT_EQ(ids.generate_trace_id(), 5u);
  EXPECT_EQ(ids.generate_span_id(), 6u);
}

std::shared_ptr<Span> span_of(std::string trace, std::string id,
                              std::optional<std::string> parent) {
  return std::make_shared<Span>(Span{.trace_id = std::move(trace),
                                     .span_id = std::move(id),
                                     .parent_span_id = std::move(parent),
                                     .name = "work",
                                     .start = host::Timestamp::from_epoch_us(1'000'000),
                                     .end = host::Timestamp::from_epoch_us(2'000'000)});
}

// Exports the batches round-robin through `instances` exporters, each over its own in-memory
// exporter, and returns every span they received, instance by instance.
struct Exported {
  std::vector<otel::SpanData> run(const std::vector<SpanBatch>& batches, int instances = 1) {
    std::vector<std::shared_ptr<otel::InMemorySpanExporter>> memories;
    std::vector<std::unique_ptr<OTelTraceExporter>> exporters;
    for (int i = 0; i < instances; ++i) {
      memories.push_back(std::make_shared<otel::InMemorySpanExporter>());
      exporters.push_back(std::make_unique<OTelTraceExporter>(
          "svc", OTelTraceExporterOptions{.endpoint = "http://0.0.0.0:1",
                                          .span_exporter = memories.back()}));
    }
    for (std::size_t i = 0; i < batches.size(); ++i) exporters[i % instances]->export_(batches[i]);
    std::vector<otel::SpanData> all;
    for (int i = 0; i < instances; ++i) {
      exporters[i]->shutdown();
      auto spans = memories[i]->finished_spans();
      all.insert(all.end(), spans.begin(), spans.end());
    }
    return all;
  }
};

const otel::SpanData& by_id(const std::vector<otel::SpanData>& spans, const std::string& id) {
  for (const auto& span : spans) {
    if (span.context.span_id == derive_span_id(id)) return span;
  }
  throw std::runtime_error("no span " + id);
}

TEST(OTelTraceExporter, ParentAndChildExportedApartJoinOneTrace) {
  for (int instances : {1, 2}) {
    SCOPED_TRACE(instances);
    auto spans = Exported().run({{span_of("t-1", "p", std::nullopt)},
                                 {span_of("t-1", "c", "p"), span_of("t-1", "orphan", "never")},
                                 {span_of("t-2", "r", "")}},
                                instances);
    ASSERT_EQ(spans.size(), 4u);
    const auto& parent = by_id(spans, "p");
    EXPECT_EQ(parent.context.trace_id, derive_trace_id("t-1"));
    EXPECT_EQ(parent.parent_span_id, 0u);
    EXPECT_EQ(by_id(spans, "c").context.trace_id, derive_trace_id("t-1"));
    EXPECT_EQ(by_id(spans, "c").parent_span_id, parent.context.span_id);
    EXPECT_EQ(by_id(spans, "orphan").parent_span_id, derive_span_id("never"));
    EXPECT_EQ(by_id(spans, "r").context.trace_id, derive_trace_id("t-2"));
    EXPECT_EQ(by_id(spans, "r").parent_span_id, 0u);
    EXPECT_EQ(parent.resource->attributes, (otel::Attributes{{"service.name", "svc"}}));
    EXPECT_EQ(parent.scope, "svc");
  }
}

TEST(OTelTraceExporter, KindsAndStatusesConvert) {
  struct Case {
    SpanKind kind;
    SpanStatus status;
    std::optional<std::string> message;
    otel::SpanKind otel_kind;
    otel::StatusCode code;
    std::string description;
  };
  std::vector<Case> cases = {
      {SpanKind::INTERNAL, SpanStatus::UNSET, "x", otel::SpanKind::INTERNAL, otel::StatusCode::OK,
       ""},
      {SpanKind::CLIENT, SpanStatus::OK, "fine", otel::SpanKind::CLIENT, otel::StatusCode::OK, ""},
      {SpanKind::SERVER, SpanStatus::ERROR, "boom", otel::SpanKind::SERVER, otel::StatusCode::ERROR,
       "boom"},
      {SpanKind::PRODUCER, SpanStatus::ERROR, std::nullopt, otel::SpanKind::PRODUCER,
       otel::StatusCode::ERROR, ""},
      {SpanKind::CONSUMER, SpanStatus::ERROR, "", otel::SpanKind::CONSUMER, otel::StatusCode::ERROR,
       ""},
  };
  SpanBatch batch;
  for (const auto& c : cases) {
    auto span = span_of("t", "s", std::nullopt);
    span->kind = c.kind;
    span->status = c.status;
    span->status_message = c.message;
    batch.push_back(span);
  }
  auto spans = Exported().run({batch});
  ASSERT_EQ(spans.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].kind, cases[i].otel_kind);
    EXPECT_EQ(spans[i].status, cases[i].code);
    EXPECT_EQ(spans[i].status_description, cases[i].description);
  }
}

TEST(OTelTraceExporter, OnlyTheSpansOwnFieldsTravelExactly) {
  auto span = span_of("t", "s", std::nullopt);
  span->attributes = Value{{"k", "v"}, {"n", 3}};
  span->events.push_back({.name = "hit",
                          .timestamp = host::Timestamp::from_epoch_us(1'500'000),
                          .attributes = Value{{"e", 1.5}}});
  span->duration = 1000.0;
  span->provider = "acme";
  span->model = "m1";
  span->token_input = 10;
  span->token_output = 20;
  span->tool_name = "search";
  span->operation = "op";
  auto open = span_of("t", "open", std::nullopt);
  open->end.reset();
  auto before = otel::now_unix_ns();
  auto spans = Exported().run({{span, open}});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].attributes, (otel::Attributes{{"k", "v"}, {"n", 3}}));
  EXPECT_EQ(spans[0].start_ns, 1'000'000'000);
  EXPECT_EQ(spans[0].end_ns, 2'000'000'000);
  ASSERT_EQ(spans[0].events.size(), 1u);
  EXPECT_EQ(spans[0].events[0].name, "hit");
  EXPECT_EQ(spans[0].events[0].time_ns, 1'500'000'000);
  EXPECT_EQ(spans[0].events[0].attributes, (otel::Attributes{{"e", 1.5}}));
  EXPECT_GE(spans[1].end_ns, before);
}

TEST(OTelTraceExporter, AFailureMidBatchKeepsTheSpansBeforeIt) {
  auto memory = std::make_shared<otel::InMemorySpanExporter>();
  OTelTraceExporter exporter("svc", {.span_exporter = memory});
  SpanBatch batch{span_of("t", "a", std::nullopt), nullptr, span_of("t", "b", std::nullopt)};
  EXPECT_THROW(exporter.export_(batch), ValueError);
  exporter.shutdown();
  auto spans = memory->finished_spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].context.span_id, derive_span_id("a"));
}

TEST(OTelTraceExporter, AnEmptyBatchSeedsNothing) {
  auto spans = Exported().run({{}});
  EXPECT_TRUE(spans.empty());
}

}  // namespace
}  // namespace korvel::observability::exporters
