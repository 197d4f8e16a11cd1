#include "korvel/core/container/memory_options.hpp"

#include <gtest/gtest.h>

#include "core/container/support/path_backend.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "support/log_records.hpp"

namespace korvel::core {
namespace {

using memory::backend::BackendClass;
using test_support::path_backend_class;
using test_support::PathBackend;

std::vector<std::string> container_warnings(const logging::LogCapture& capture) {
  return korvel::test_support::messages_from(capture, "korvel.core.container");
}

const char* const PIPELINE_KEYS =
    "['contradiction_detection', 'cross_encoder_model', 'embedder', 'embedding_api_key', "
    "'embedding_model', 'extra_promotable_types', 'pii', 'planner', 'planner_provider', "
    "'promote_aging_after_seconds', 'promote_sessionless', 'promotion_min_confidence', "
    "'promotion_scope', 'quota_max_records', 'reranker', 'reranker_provider', "
    "'selection_model', 'strategy', 'summarizer', 'trust_thresholds']";

TEST(MemoryOptions, TheSplitGivesTheConstructorWhatItNamesAndWithholdsPipelineKeys) {
  BackendClass any_option = path_backend_class();
  any_option.profile.takes_any = true;
  BackendClass names_embedder = path_backend_class();
  names_embedder.profile.accepted = std::vector<std::string>{"path", "embedder"};
  struct Case {
    const char* name;
    Value options;
    std::optional<BackendClass> cls;
    Value expected;
  };
  const Case cases[] = {
      {"null options", nullptr, path_backend_class(), nullptr},
      {"empty options", Value::object(), path_backend_class(), nullptr},
      {"pipeline keys only",
       {{"strategy", "keyword"}, {"embedder", "tfidf"}},
       path_backend_class(),
       nullptr},
      {"a consolidation key only",
       {{"promotion_scope", "category"}},
       path_backend_class(),
       nullptr},
      {"path and strategy",
       {{"path", "a.db"}, {"strategy", "keyword"}},
       path_backend_class(),
       {{"path", "a.db"}}},
      {"a constructor taking any option",
       {{"extra", 1}, {"pii", true}},
       any_option,
       {{"extra", 1}}},
      {"an unresolved class", {{"extra", 1}, {"pii", true}}, std::nullopt, {{"extra", 1}}},
      {"a constructor naming a pipeline key",
       {{"embedder", "tfidf"}},
       names_embedder,
       {{"embedder", "tfidf"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backend_options(c.options, c.cls), c.expected);
  }
}

TEST(MemoryOptions, AKeyNothingReadsIsRefusedWithEveryListSorted) {
  try {
    backend_options({{"pth", "a.db"}}, path_backend_class());
    FAIL() << "no refusal";
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_EQ(e.code(), "MEMORY_BACKEND_INVALID_OPTIONS");
    EXPECT_EQ(std::string(e.what()),
              std::string("config.memory.options has 1 key(s) nothing reads: ['pth']. The memory "
                          "pipeline owns ") +
                  PIPELINE_KEYS +
                  "; this backend's constructor takes ['path']. Check for a typo \u2014 an "
                  "unread option would otherwise look like it took effect.");
  }
}

TEST(MemoryOptions, TheClassProbeNeverRaises) {
  EXPECT_FALSE(try_resolve_backend_class("no.such:Backend", nullptr));
  EXPECT_FALSE(try_resolve_backend_class("", nullptr));
  const auto sqlite = try_resolve_backend_class("sqlite", nullptr);
  ASSERT_TRUE(sqlite);
  EXPECT_EQ(sqlite->profile.accepted, (std::vector<std::string>{"path", "max_cached_vectors"}));
}

TEST(MemoryOptions, AnUnreadKeyIsReportedOncePerProcessWithKeysOnly) {
  logging::LogCapture capture;
  const Value options = {{"strategy", "keyword"}, {"unread_once_key", "s3cret-value"}};
  memory::backend::InMemoryBackend backend;
  report_unread_options(nullptr, backend);
  report_unread_options(Value::object(), backend);
  report_unread_options(options, backend);
  report_unread_options(options, backend);  // a second container of the process
  const auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            std::string("config.memory.options['unread_once_key'] is read by NOTHING \u2014 the "
                        "memory pipeline knows ") +
                PIPELINE_KEYS +
                " and this backend's constructor takes []. Check for a typo; the key was "
                "ignored, not honoured. Reported once per process.");
  EXPECT_EQ(warnings[0].find("s3cret-value"), std::string::npos);
}

TEST(MemoryOptions, AThresholdTheTrustGateDoesNotReadIsReportedOnceWithTheOneItResembles) {
  logging::LogCapture capture;
  memory::backend::InMemoryBackend backend;
  const Value options = {
      {"trust_thresholds", {{"quarantin", 0.4}, {"flag", 0.5}, {"colour_limit", 0.1}}}};
  report_unread_options(options, backend);
  report_unread_options(options, backend);  // a second container of the process
  report_unread_options({{"trust_thresholds", nullptr}}, backend);
  const auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "config.memory.options['trust_thresholds']['quarantin'] is read by NOTHING \u2014 the "
            "trust gate reads ['flag', 'quarantine'] \u2014 did you mean 'quarantine'? The key was "
            "ignored, not honoured. Reported once per process.");
  EXPECT_EQ(warnings[1],
            "config.memory.options['trust_thresholds']['colour_limit'] is read by NOTHING \u2014 "
            "the trust gate reads ['flag', 'quarantine']. The key was ignored, not honoured. "
            "Reported once per process.");
}

TEST(MemoryOptions, AnInstalledBackendHoldingAnotherValueIsReportedWithoutEitherValue) {
  logging::LogCapture capture;
  const PathBackend backend("live-secret.db");
  report_unread_options({{"path", "live-secret.db"}}, backend);  // same value: nothing, unrecorded
  EXPECT_TRUE(container_warnings(capture).empty());
  report_unread_options({{"path", "configured-secret.db"}}, backend);
  const auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("config.memory.options['path'] cannot apply"), std::string::npos);
  EXPECT_NE(warnings[0].find("ALREADY-CONSTRUCTED"), std::string::npos);
  EXPECT_NE(warnings[0].find("PathBackend(path=...)"), std::string::npos);
  EXPECT_EQ(warnings[0].find("secret"), std::string::npos);
  for (const auto& record : korvel::test_support::records_from(capture, "korvel.core.container")) {
    EXPECT_EQ(record.extra.dump().find("secret"), std::string::npos);
  }
}

TEST(MemoryOptions, APromotionScopeThatIsNeitherScopeIsNamedOncePerValue) {
  logging::LogCapture capture;
  for (const char* scope : {"session", "category", "Session", "Session", "sesion"}) {
    report_promotion_scope(scope);
  }
  const auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with(
      "config.memory.options['promotion_scope'] is 'Session': only 'session' (compared exactly) "
      "groups records by session"))
      << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("config.memory.options['promotion_scope'] is 'sesion'"));
}

TEST(MemoryOptions, AnOptionThatReplacesTheUrlIsNamedWithoutEitherValue) {
  logging::LogCapture capture;
  const std::optional<std::string> url = "/var/a.db";
  report_replaced_url("sqlite", url, Value{{"path", "/var/a.db"}});           // the same path
  report_replaced_url("sqlite", std::nullopt, Value{{"path", "/var/b.db"}});  // given once
  report_replaced_url("memory", url, Value{{"path", "/var/b.db"}});           // no url option
  report_replaced_url("sqlite", url, Value{{"max_cached_vectors", 5}});
  EXPECT_TRUE(container_warnings(capture).empty());
  report_replaced_url("sqlite", url, Value{{"path", "/var/b.db"}});
  report_replaced_url("sqlite", url, Value{{"path", "/var/c.db"}});  // once per process
  const auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "config.memory.options['path'] and config.memory.url both give the 'sqlite' backend "
            "its path, and they differ: options['path'] is used and config.memory.url is "
            "ignored. Give it once. Reported once per process.");
}

TEST(MemoryOptions, PromotableTypesAreExactValuesOfAList) {
  EXPECT_EQ(
      parse_promotable_types(Value::array({"procedure", "fact", "fact"})),
      (std::set<memory::MemoryType>{memory::MemoryType::PROCEDURE, memory::MemoryType::FACT}));
  EXPECT_TRUE(parse_promotable_types(Value::array()).empty());
  try {
    parse_promotable_types(Value::array({"fact", "FACT"}));
    FAIL() << "no refusal";
  } catch (const host::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unknown memory type 'FACT' in config.memory.options['extra_promotable_types'] "
              "\u2014 valid options: context, episode, event, fact, interaction, preference, "
              "procedure, reflection, relationship, summary, system, working.");
  }
  // A text is no list: it is not read character by character.
  for (const Value& raw : {Value("fact"), Value(3), Value()}) {
    SCOPED_TRACE(raw.dump());
    EXPECT_THROW(parse_promotable_types(raw), host::TypeError);
  }
}

}  // namespace
}  // namespace korvel::core
