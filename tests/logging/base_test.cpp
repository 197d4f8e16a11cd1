#include "korvel/logging/base.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/errors/tool.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::logging {
namespace {

TEST(Logger, KeepsItsNameAsGiven) {
  EXPECT_EQ(Logger("memory.retriever").name(), "memory.retriever");
  EXPECT_EQ(Logger("").name(), "");
}

TEST(Logger, HandsOverTheEventAndExactlyTheCallersFieldsInOrder) {
  LogCapture capture;
  const Logger log("prompt.builder");
  log.info("prompt_built", {{"messages_count", 3}, {"latency_ms", 1.5}});
  log.warning("planner_llm_failed_fallback", {{"error", "T"}, {"latency_ms", 12.0}});
  log.debug("plain");

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (CapturedEvent{.logger_name = "prompt.builder",
                                      .level = Level::INFO,
                                      .event = "prompt_built",
                                      .fields = {{"messages_count", 3}, {"latency_ms", 1.5}}}));
  // Outside `error`, a field named "error" is an ordinary field.
  EXPECT_EQ(events[1].fields, (Value{{"error", "T"}, {"latency_ms", 12.0}}));
  EXPECT_EQ(events[1].level, Level::WARNING);
  EXPECT_EQ(events[2].fields, Value::object());
  EXPECT_EQ(events[2].level, Level::DEBUG);
}

TEST(Logger, ErrorCallsAddTheErrorTextAndBareClassNameAfterTheFields) {
  const errors::ToolNotFoundError not_found("search");
  struct Case {
    std::string name;
    std::function<void(const Logger&)> call;
    Value fields;
  };
  const Case cases[] = {
      {"error object",
       [&](const Logger& log) {
         log.error("tool_failed", not_found, {{"key", 1}});
       },
       {{"key", 1}, {"error", not_found.what()}, {"error_type", "ToolNotFoundError"}}},
      {"caught error",
       [](const Logger& log) {
         log.error("tool_failed", std::make_exception_ptr(ValueError("")), {{"key", 1}});
       },
       {{"key", 1}, {"error", ""}, {"error_type", "ValueError"}}},
      {"caller's error_type is overwritten in place",
       [](const Logger& log) {
         log.error("tool_failed", ValueError("bad"), {{"error_type", "mine"}, {"key", 1}});
       },
       {{"error_type", "ValueError"}, {"key", 1}, {"error", "bad"}}},
      {"no error object",
       [](const Logger& log) {
         log.error("tool_failed", std::exception_ptr(), {{"key", 1}});
       },
       {{"key", 1}}},
      {"no error, caller's error_type kept",
       [](const Logger& log) {
         log.error("tool_failed", {{"error_type", "mine"}});
       },
       {{"error_type", "mine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    c.call(Logger("tools"));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::ERROR);
    EXPECT_EQ(events[0].fields, c.fields);
  }
}

TEST(Logger, RefusesFieldsThatTakeTheReservedNames) {
  LogCapture capture;
  const Logger log("x");
  EXPECT_THROW(log.info("e", {{"event", 1}}), ValueError);
  EXPECT_THROW(log.error("e", {{"error", 1}}), ValueError);
  {
    // The misuse fails below the threshold too, so quiet runs show it.
    LogCapture quiet(Level::ERROR);
    EXPECT_THROW(log.debug("e", {{"event", 1}}), ValueError);
  }
  EXPECT_TRUE(capture.events().empty());
}

TEST(Logger, NeverCarriesSecretsInItsFields) {
  LogCapture capture;
  Logger("providers")
      .info("provider_built", {{"api_key", "sk-live-1"},
                               {"options", {{"headers", {{"X-Trace", "t1"}}}, {"retries", 2}}},
                               {"url", "postgresql://app:hunter2@db:5432/mem"},
                               {"model", "m1"}});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields,
            (Value{{"api_key", "***"},
                   {"options", {{"headers", {{"X-Trace", "***"}}}, {"retries", 2}}},
                   {"url", "postgresql://app:***@db:5432/mem"},
                   {"model", "m1"}}));
}

TEST(Logger, HidesSecretsInTheEventTextAndInLoggedErrors) {
  LogCapture capture;
  const Logger log("calls");
  log.info("retry with password=hunter2");
  log.error("call_failed", ValueError("bad api_key=sk-live-1 for https://u:pw@api.example.org"));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "retry with password=***");
  EXPECT_EQ(events[1].fields["error"], "bad api_key=*** for https://u:***@api.example.org");
}

TEST(Logger, WritesBytesThatAreNotUtf8Repaired) {
  LogCapture capture;
  const Logger log("bytes");
  log.info("caf\xe9", {{"body", "caf\xe9"},
                       {"nested", {{"k\xff", {"x\xc3"}}}},
                       {"bytes", Value::binary({'o', 'k', 0xff})},
                       {"surrogate", "\xed\xa0\x80"}});
  log.error("failed", std::runtime_error("bad \xff byte"));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "caf\ufffd");
  EXPECT_EQ(events[0].fields, (Value{{"body", "caf\ufffd"},
                                     {"nested", {{"k\ufffd", {"x\ufffd"}}}},
                                     {"bytes", "ok\ufffd"},
                                     {"surrogate", "\ufffd\ufffd\ufffd"}}));
  EXPECT_EQ(events[1].fields["error"], "bad \ufffd byte");
}

TEST(Logger, CaptureDropsCallsBelowItsThreshold) {
  LogCapture capture(Level::WARNING);
  const Logger log("x");
  EXPECT_FALSE(log.is_enabled_for(Level::INFO));
  log.info("dropped");
  log.warning("kept");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].event, "kept");
}

}  // namespace
}  // namespace korvel::logging
