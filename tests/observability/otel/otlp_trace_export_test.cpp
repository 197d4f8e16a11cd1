#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/observability/otel/otlp/http_sender.hpp"
#include "korvel/observability/otel/otlp/span_exporter.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"
#include "peers/otlp_peer.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::observability::otel {
namespace {

using test_support::peers::OtlpPeer;
using test_support::peers::ScriptedReply;

// Hands out 1, 2, 3... so that the ids on the wire are known.
class CountingIds : public IdGenerator {
 public:
  TraceId generate_trace_id() override { return (static_cast<TraceId>(0xabc) << 64) | ++next_; }
  SpanId generate_span_id() override { return ++next_; }

 private:
  std::uint64_t next_ = 0;
};

struct Pipeline {
  std::shared_ptr<TracerProvider> provider;
  std::shared_ptr<Tracer> tracer;
};

Pipeline pipeline_to(const std::string& url, double timeout_ms = 30000,
                     std::optional<std::vector<std::pair<std::string, std::string>>> headers = {}) {
  auto provider = std::make_shared<TracerProvider>(Resource::create({{"service.name", "shop"}}),
                                                   std::make_shared<CountingIds>());
  auto exporter = std::make_shared<OtlpHttpSpanExporter>(
      OtlpHttpExporterOptions{.endpoint = url, .headers = headers, .timeout_ms = timeout_ms});
  provider->add_span_processor(std::make_shared<BatchSpanProcessor>(
      exporter, BatchSpanProcessorOptions{.export_timeout_ms = timeout_ms}));
  return {provider, provider->get_tracer("checkout")};
}

OtlpPeer::Tree spans_of(const OtlpPeer::Tree& request) { return request["1"][0]["2"][0]["2"]; }

TEST(OtlpTraceExport, ReceiverDecodesEveryFieldOfParentAndChild) {
  OtlpPeer peer;
  auto [provider, tracer] = pipeline_to(peer.origin() + "/v1/traces");
  auto root = tracer->start_span("order", {.kind = SpanKind::SERVER, .start_ns = 1000});
  Context parent = Context::with_span(root.context());
  auto child =
      tracer->start_span("charge", {.parent = &parent,
                                    .kind = SpanKind::CLIENT,
                                    .attributes = to_attributes(Value{{"card", "visa"},
                                                                      {"retry", true},
                                                                      {"amount", 42},
                                                                      {"rate", 0.5},
                                                                      {"tags", {"a", "b"}},
                                                                      {"mixed", {1, "x"}}}),
                                    .start_ns = 2000});
  child.add_event("declined", to_attributes(Value{{"code", 51}}), 2500);
  child.set_status(StatusCode::ERROR, "card declined");
  child.end(3000);
  root.end(4000);
  provider->shutdown();

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/traces");
  auto tree = OtlpPeer::decode_traces(requests[0].body);
  EXPECT_EQ(OtlpPeer::attributes(tree["1"][0]["1"][0], "1"),
            (OtlpPeer::Tree{{"service.name", "shop"}}));
  EXPECT_EQ(tree["1"][0]["2"][0]["1"][0]["1"][0], "checkout");
  auto spans = spans_of(tree);
  ASSERT_EQ(spans.size(), 2u);
  const auto& charge = spans[0];
  const auto& order = spans[1];
  EXPECT_EQ(order["1"][0], "0000000000000abc0000000000000001");
  EXPECT_EQ(order["2"][0], "0000000000000002");
  EXPECT_FALSE(order.contains("4"));
  EXPECT_EQ(order["6"][0], 2);  // server
  EXPECT_EQ(order["7"][0], 1000u);
  EXPECT_EQ(order["8"][0], 4000u);
  EXPECT_EQ(charge["1"][0], order["1"][0]);
  EXPECT_EQ(charge["4"][0], order["2"][0]);
  EXPECT_EQ(charge["2"][0], "0000000000000003");
  EXPECT_EQ(charge["5"][0], "charge");
  EXPECT_EQ(charge["6"][0], 3);  // client
  EXPECT_EQ(
      OtlpPeer::attributes(charge, "9"),
      (OtlpPeer::Tree{
          {"card", "visa"}, {"retry", true}, {"amount", 42}, {"rate", 0.5}, {"tags", {"a", "b"}}}));
  ASSERT_EQ(charge["11"].size(), 1u);
  EXPECT_EQ(charge["11"][0]["1"][0], 2500u);
  EXPECT_EQ(charge["11"][0]["2"][0], "declined");
  EXPECT_EQ(OtlpPeer::attributes(charge["11"][0], "3"), (OtlpPeer::Tree{{"code", 51}}));
  EXPECT_EQ(charge["15"][0]["2"][0], "card declined");
  EXPECT_EQ(charge["15"][0]["3"][0], 2);
  EXPECT_EQ(charge["16"][0].get<std::uint64_t>() & 1u, 1u);  // sampled
}

TEST(OtlpTraceExport, TextThatIsNotUtf8TravelsRepairedWithTheRestOfTheBatch) {
  OtlpPeer peer;  // refuses a body whose strings are not UTF-8
  auto [provider, tracer] = pipeline_to(peer.origin() + "/v1/traces");
  const std::string bad = "c\xe9MK";
  const std::string repaired = "c\uFFFDMK";
  tracer->start_span("before").end();
  auto span =
      tracer->start_span(bad, {.attributes = {{bad, Value(bad)}, {"list", Value::array({bad})}}});
  span.add_event(bad, {{"k", Value(bad)}}, 1500);
  span.set_status(StatusCode::ERROR, bad);
  span.end();
  tracer->start_span("after").end();
  provider->shutdown();

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto spans = spans_of(OtlpPeer::decode_traces(requests[0].body));
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0]["5"][0], "before");
  EXPECT_EQ(spans[2]["5"][0], "after");
  const auto& mended = spans[1];
  EXPECT_EQ(mended["5"][0], repaired);
  EXPECT_EQ(OtlpPeer::attributes(mended, "9"),
            (OtlpPeer::Tree{{repaired, repaired}, {"list", OtlpPeer::Tree::array({repaired})}}));
  EXPECT_EQ(mended["11"][0]["2"][0], repaired);
  EXPECT_EQ(OtlpPeer::attributes(mended["11"][0], "3"), (OtlpPeer::Tree{{"k", repaired}}));
  EXPECT_EQ(mended["15"][0]["2"][0], repaired);
}

TEST(OtlpTraceExport, RetryableStatusesAreRetriedAndOthersDropped) {
  struct Case {
    std::vector<ScriptedReply> script;
    std::size_t expected_requests;
    bool warned;
  };
  std::vector<Case> cases = {
      {{{.status = 503}, {.status = 503}, {.status = 200}}, 3, false},
      {{{.status = 429}, {.status = 200}}, 2, false},
      {{{.status = 400}}, 1, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    OtlpPeer peer;
    for (auto reply : cases[i].script) peer.push(reply);
    logging::LogCapture capture;
    auto [provider, tracer] = pipeline_to(peer.origin() + "/v1/traces", 30000,
                                          {{{"Authorization", "Bearer s3cret-token"}}});
    tracer->start_span("op").end();
    provider->shutdown();
    auto requests = peer.requests();
    EXPECT_EQ(requests.size(), cases[i].expected_requests);
    for (const auto& request : requests) {
      EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-token");
    }
    bool warned = false;
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
      if (record.message.find("status 400") != std::string::npos &&
          record.message.find(peer.origin() + "/v1/traces") != std::string::npos) {
        warned = true;
      }
    }
    EXPECT_EQ(warned, cases[i].warned);
  }
}

// Waits run in loop time, so the posts a receiver sees within the export time-out are exact.
std::size_t posts_within(OtlpPeer& peer, double timeout_ms, bool expect_delivered) {
  const bool delivered = async::run(
      internal::send_otlp({.url = peer.origin() + "/v1/traces", .timeout_ms = timeout_ms}, ""),
      {.virtual_time = true});
  EXPECT_EQ(delivered, expect_delivered);
  return peer.requests().size();
}

TEST(OtlpTraceExport, APositiveRetryAfterIsTheWaitAndZeroKeepsTheBackOff) {
  // Against a receiver that refuses, within 30 s: the back-off alone waits 1, 2, 4 then 8 s,
  // and the wait of 16 s that would pass the time-out is shortened to a last post at 29 s (posts
  // at 0, 1, 3, 7, 15 and 29 s); a hint of 0, or one not given in whole seconds, changes nothing;
  // one of 1 s posts each second, one of 10 s every 10 s (posts at 0, 10 and 20 s), one past the
  // time-out gives up at once.
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    std::size_t posts;
  };
  for (const Case& c :
       {Case{503, std::nullopt, 6}, Case{429, "0", 6}, Case{503, "0", 6}, Case{503, "1.5", 6},
        Case{503, "Wed, 21 Oct 2026 07:28:00 GMT", 6}, Case{503, "1", 30}, Case{429, "2", 15},
        Case{429, "10", 3}, Case{429, "40", 1}}) {
    SCOPED_TRACE(c.retry_after.value_or("no hint"));
    OtlpPeer peer;
    ScriptedReply refusal{.status = c.status};
    if (c.retry_after) refusal.headers = {{"Retry-After", *c.retry_after}};
    // More refusals than a sender meets in 30 s; one that waits less than it is told gets
    // through them and is accepted.
    for (int i = 0; i < 50; ++i) peer.push(refusal);
    EXPECT_EQ(posts_within(peer, 30000, false), c.posts);
  }
  // A receiver that accepts on the second post gets it after the back-off.
  OtlpPeer peer;
  peer.push({.status = 429, .headers = {{"Retry-After", "0"}}});
  EXPECT_EQ(posts_within(peer, 30000, true), 2u);
}

// A receiver restarting for 4 s, hinting 1 s meanwhile, takes the batch at its fifth post within
// a 6 s time-out; a back-off grown past the hint would give it up at 3 s.
TEST(OtlpTraceExport, AReceiverBackWithinTheTimeOutGetsTheBatchItsHintsAskedToHold) {
  OtlpPeer peer;
  for (int i = 0; i < 4; ++i) peer.push({.status = 503, .headers = {{"Retry-After", "1"}}});
  EXPECT_EQ(posts_within(peer, 6000, true), 5u);
}

// Waits a receiver asked for are no back-off: a "Retry-After: 0" after hints of 1 and 2 s waits
// the first back-off step (posts at 0, 1, 3 and 4 s), and a receiver back at 4 s of 6 gets the
// batch; a back-off doubled through the hinted waits would wait 4 s and give it up at 3 s.
TEST(OtlpTraceExport, HintedWaitsLeaveTheBackOffWhereItStood) {
  OtlpPeer peer;
  for (const char* hint : {"1", "2", "0"}) {
    peer.push({.status = 503, .headers = {{"Retry-After", hint}}});
  }
  EXPECT_EQ(posts_within(peer, 6000, true), 4u);
}

struct SendOutcome {
  bool delivered = false;
  double ended_ms = 0;  // loop time from the first post to the verdict
};

async::Task<SendOutcome> timed_send(std::string url, double timeout_ms) {
  const double started = async::current_loop().time();
  const bool delivered = co_await internal::send_otlp({.url = url, .timeout_ms = timeout_ms}, "");
  co_return SendOutcome{delivered, async::current_loop().time() - started};
}

// Whatever the order of hints and hintless failures, the sender posts until its time-out: a
// back-off that would pass the deadline is shortened once to a last post (1 s before it, or
// half of what is left), a positive hint that would pass it gives up, and "Retry-After: 0" keeps
// the back-off's floor. Each post fails at once here, so the waits alone set the times.
TEST(OtlpTraceExport, HintsAndFailuresInAnyOrderPostUntilTheTimeOut) {
  const ScriptedReply hint1{.status = 502, .headers = {{"Retry-After", "1"}}};
  const ScriptedReply hint0{.status = 502, .headers = {{"Retry-After", "0"}}};
  const ScriptedReply busy{.status = 429};
  const ScriptedReply down{.status = 503};
  const ScriptedReply dated{.status = 503,
                            .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}};
  const ScriptedReply garbage{.status = 504, .headers = {{"Retry-After", "soon"}}};
  struct Case {
    const char* name;
    std::vector<ScriptedReply> refusals;  // then 200, unless `always_refused`
    double timeout_ms;
    bool always_refused;
    std::size_t posts;
    double ended_ms;
  };
  const std::vector<ScriptedReply> fifty_hint0(50, hint0);
  const std::vector<ScriptedReply> fifty_down(50, down);
  for (const Case& c : {
           // A hinted wait, then hints of 0: posts at 0, 1, 2 and (shortened) 3 s of 4.
           Case{"hint 1 then 0", {hint1, hint0, hint0}, 4000, false, 4, 3000},
           Case{"hint 1 then no hint", {hint1, down, busy}, 4000, false, 4, 3000},
           // Posts at 0, 1, 3, 7, 15 and 29 s: the last one takes the batch.
           Case{"no hint, back at 29 s", std::vector<ScriptedReply>(5, down), 30000, false, 6,
                29000},
           Case{"dates and garbage are no hint",
                {dated, garbage, dated, garbage, dated},
                30000,
                false,
                6,
                29000},
           // One shortened wait, then the next hintless failure gives up: no flood.
           Case{"no hint, never back", fifty_down, 30000, true, 6, 29000},
           Case{"Retry-After 0 keeps its floor", fifty_hint0, 2000, true, 3, 1500},
           // Hints after back-off waits are the waits: posts at 0, 1, 3, 4 and 5 s of 6.
           Case{"no hint then hint 1", {down, down, hint1, hint1}, 6000, false, 5, 5000},
           // A positive hint that would pass the deadline gives up at once, as before.
           Case{"hint past the deadline", {down, down, hint1}, 4000, true, 3, 3000},
       }) {
    SCOPED_TRACE(c.name);
    OtlpPeer peer;
    for (const auto& reply : c.refusals) peer.push(reply);
    if (c.always_refused) peer.answer_always(c.refusals.back());
    const SendOutcome outcome =
        async::run(timed_send(peer.origin() + "/v1/traces", c.timeout_ms), {.virtual_time = true});
    EXPECT_EQ(outcome.delivered, !c.always_refused);
    EXPECT_EQ(peer.requests().size(), c.posts);
    EXPECT_NEAR(outcome.ended_ms, c.ended_ms, 50);
  }
}

// A receiver that refuses connections (its port closed) is tried until the default time-out,
// not given up at 15 s when the next doubling would pass it.
TEST(OtlpTraceExport, RefusedConnectionsAreTriedUntilTheTimeOut) {
  OtlpPeer peer;
  const std::string url = peer.origin() + "/v1/traces";
  peer.stop();
  const SendOutcome outcome = async::run(timed_send(url, 30000), {.virtual_time = true});
  EXPECT_FALSE(outcome.delivered);
  EXPECT_NEAR(outcome.ended_ms, 29000, 50);
}

// An export is safe to send twice: one that reached the receiver and got no whole answer (the
// connection closed without one, or broke off after the status line) is sent again.
TEST(OtlpTraceExport, AnExportWhoseAnswerNeverCameWholeIsSentAgain) {
  using Peer = ::korvel::test::RawHttpPeer;
  for (const Peer::Reply& cut :
       {Peer::Reply{"", Peer::End::close}, Peer::Reply{"HTTP/1.1 200 OK\r\n", Peer::End::reset}}) {
    SCOPED_TRACE(cut.bytes);
    std::atomic<int> posts{0};
    Peer peer([&](const Peer::Request&) { return ++posts == 1 ? cut : Peer::ok(""); });
    const SendOutcome outcome =
        async::run(timed_send(peer.url("/v1/traces"), 30000), {.virtual_time = true});
    EXPECT_TRUE(outcome.delivered);
    EXPECT_EQ(posts, 2);
  }
}

TEST(OtlpTraceExport, ShutdownOnAStalledReceiverReturnsAtTheTimeOut) {
  OtlpPeer peer;
  peer.push({.status = 200, .stall_after = 0});
  auto [provider, tracer] = pipeline_to(peer.origin() + "/v1/traces", 300);
  tracer->start_span("op").end();
  auto started = std::chrono::steady_clock::now();
  provider->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  peer.stop();
}

TEST(BatchSpanProcessor, FullQueueDropsCountsAndWarnsOnce) {
  auto memory = std::make_shared<InMemorySpanExporter>();
  auto provider =
      std::make_shared<TracerProvider>(Resource{}, std::make_shared<RandomIdGenerator>());
  auto processor = std::make_shared<BatchSpanProcessor>(
      memory, BatchSpanProcessorOptions{
                  .max_queue_size = 2, .max_export_batch_size = 10, .schedule_delay_ms = 60000});
  provider->add_span_processor(processor);
  auto tracer = provider->get_tracer("t");
  logging::LogCapture capture;
  for (int i = 0; i < 5; ++i) tracer->start_span("s" + std::to_string(i)).end();
  EXPECT_EQ(processor->dropped_spans(), 3u);
  std::size_t warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.message.find("queue is full") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  provider->shutdown();
  auto spans = memory->finished_spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "s0");
  EXPECT_TRUE(memory->is_shut_down());
  tracer->start_span("late").end();
  EXPECT_EQ(memory->finished_spans().size(), 2u);
}

}  // namespace
}  // namespace korvel::observability::otel
