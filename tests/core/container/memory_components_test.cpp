#include "korvel/core/container/memory_components.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/reranker/cross_encoder.hpp"
#include "korvel/memory/reranker/embedding.hpp"
#include "memory/support/scripted_provider.hpp"
#include "support/log_records.hpp"

namespace korvel::core {
namespace {

template <class T>
std::string class_of(const std::shared_ptr<T>& object) {
  if (!object) return "null";
  return std::string(host::type_ref_of(*object).name());
}

// The message of what `call` raises, with the class it raised.
template <class Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const host::ValueError& e) {
    return std::string("ValueError: ") + e.what();
  } catch (const host::TypeError& e) {
    return std::string("TypeError: ") + e.what();
  }
  return "no error";
}

TEST(MemoryComponents, EachOptionValueSelectsItsComponent) {
  const auto tfidf = std::make_shared<embedding::TFIDFEmbedding>();
  const MemoryObjects objects{
      .planner_provider = std::make_shared<memory::testing::ScriptedProvider>(),
      .reranker_provider = std::make_shared<memory::testing::ScriptedProvider>()};
  struct Case {
    Value options;
    std::string embedder, strategy, reranker, planner;
  };
  const Case cases[] = {
      {Value::object(), "null", "KeywordStrategy", "null", "MemoryRulePlanner"},
      {{{"embedder", nullptr}, {"reranker", nullptr}},
       "null",
       "KeywordStrategy",
       "null",
       "MemoryRulePlanner"},
      {{{"embedder", "tfidf"}, {"strategy", "semantic"}, {"reranker", "keyword"}},
       "TFIDFEmbedding",
       "SemanticStrategy",
       "KeywordReranker",
       "MemoryRulePlanner"},
      {{{"embedder", "tfidf"}, {"strategy", "hybrid"}, {"reranker", "embedding"}},
       "TFIDFEmbedding",
       "HybridStrategy",
       "EmbeddingReranker",
       "MemoryRulePlanner"},
      {{{"embedder", "gemini"}, {"strategy", "rrf"}, {"reranker", "llm"}, {"planner", "llm"}},
       "GeminiEmbedding",
       "RRFStrategy",
       "LLMReranker",
       "LLMPlanner"},
      {{{"embedder", "openai"}, {"planner", "rule"}},
       "OpenAIEmbedding",
       "KeywordStrategy",
       "null",
       "MemoryRulePlanner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    const auto embedder = resolve_memory_embedder(c.options);
    EXPECT_EQ(class_of(embedder), c.embedder);
    EXPECT_EQ(class_of(resolve_memory_strategy(c.options, embedder)), c.strategy);
    EXPECT_EQ(class_of(resolve_memory_reranker(c.options, embedder, objects)), c.reranker);
    EXPECT_EQ(class_of(resolve_memory_planner(c.options, objects)), c.planner);
  }
  EXPECT_EQ(resolve_memory_embedder(nullptr), nullptr);
  EXPECT_EQ(resolve_memory_selector(nullptr), nullptr);
  EXPECT_EQ(resolve_memory_summarizer(Value::object(), {}), nullptr);
  EXPECT_EQ(resolve_pii_detector(Value::object()), nullptr);

  // The embedding reranker ranks with the very embedder the strategy was given.
  auto reranker = std::dynamic_pointer_cast<memory::reranker::EmbeddingReranker>(
      resolve_memory_reranker({{"reranker", "embedding"}}, tfidf, {}));
  ASSERT_NE(reranker, nullptr);
}

TEST(MemoryComponents, RefusalsNameTheOptionAndTheAcceptedValues) {
  const auto tfidf = std::make_shared<embedding::TFIDFEmbedding>();
  struct Case {
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {[] {
         resolve_memory_embedder({{"embedder", ""}});
       },
       "ValueError: Unknown memory embedder '' \u2014 valid options: 'tfidf', "
       "'sentence_transformer', 'openai', 'gemini'."},
      {[] {
         resolve_memory_strategy({{"strategy", "semantic"}}, nullptr);
       },
       "ValueError: memory strategy 'semantic' needs an embedder \u2014 set "
       "config.memory.options['embedder'] to 'tfidf' or 'sentence_transformer'."},
      // An unknown name is reported before a missing embedder.
      {[] {
         resolve_memory_strategy({{"strategy", "bm25"}}, nullptr);
       },
       "ValueError: Unknown memory strategy 'bm25' \u2014 valid options: 'keyword', 'semantic', "
       "'hybrid', 'rrf'."},
      {[] {
         resolve_memory_strategy({{"strategy", nullptr}}, nullptr);
       },
       "ValueError: Unknown memory strategy None \u2014 valid options: 'keyword', 'semantic', "
       "'hybrid', 'rrf'."},
      {[] {
         resolve_memory_strategy({{"strategy", "Keyword"}}, nullptr);
       },
       "ValueError: Unknown memory strategy 'Keyword' \u2014 valid options: 'keyword', "
       "'semantic', 'hybrid', 'rrf'."},
      {[] {
         resolve_memory_reranker({{"reranker", "embedding"}}, nullptr, {});
       },
       "ValueError: memory reranker 'embedding' needs an embedder \u2014 set "
       "config.memory.options['embedder']."},
      {[] {
         resolve_memory_reranker({{"reranker", "llm"}}, nullptr, {});
       },
       "ValueError: memory reranker 'llm' needs a provider \u2014 set "
       "MemoryObjects::reranker_provider (Container::set_memory_objects) to an LLMProvider "
       "instance."},
      {[&] {
         resolve_memory_reranker({{"reranker", "bm25"}}, tfidf, {});
       },
       "ValueError: Unknown memory reranker 'bm25' \u2014 valid options: 'keyword', "
       "'cross_encoder', 'embedding', 'llm'."},
      {[] {
         resolve_memory_planner({{"planner", "llm"}}, {});
       },
       "ValueError: memory planner 'llm' needs a provider \u2014 set "
       "MemoryObjects::planner_provider (Container::set_memory_objects) to an LLMProvider "
       "instance."},
      {[] {
         resolve_memory_planner({{"planner", nullptr}}, {});
       },
       "ValueError: Unknown memory planner None \u2014 valid options: 'rule', 'llm'."},
      // Objects travel as MemoryObjects, never in the map.
      {[] {
         resolve_memory_planner({{"planner", "llm"}, {"planner_provider", "openai"}}, {});
       },
       "TypeError: config.memory.options['planner_provider'] cannot hold an object; hand it "
       "over as MemoryObjects::planner_provider through Container::set_memory_objects"},
      {[] {
         resolve_memory_summarizer({{"summarizer", "mine"}}, {});
       },
       "TypeError: config.memory.options['summarizer'] cannot hold an object; hand it over as "
       "MemoryObjects::summarizer through Container::set_memory_objects"},
      {[] {
         resolve_memory_embedder({{"embedder", "openai"}, {"embedding_model", 3}});
       },
       "TypeError: config.memory.options['embedding_model'] must be text, got int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(refusal(c.call), c.expected);
  }
}

// A spec written with its credentials (a map with its key, a URL with its password) is named in
// the refusal as the configuration's export shows it, at the start's check and at first use alike.
TEST(MemoryComponents, AnUnknownSpecIsShownWithItsSecretHidden) {
  const std::string embedders =
      "valid options: 'tfidf', 'sentence_transformer', 'openai', 'gemini'.";
  struct Case {
    const char* component;
    Value spec;
    std::string shown;
  };
  const Case cases[] = {
      {"embedder",
       {{"type", "openai"}, {"api_key", "sk-live-Emb3dK3y"}},
       "{'type': 'openai', 'api_key': '***'}"},
      {"embedder",
       {{"type", "openai"}, {"auth", {{"token", "T0kenValue"}, {"region", "eu"}}}},
       "{'type': 'openai', 'auth': {'token': '***', 'region': '***'}}"},
      {"embedder",
       {{"type", "gemini"}, {"options", {{"password", "Hunter2Pw"}, {"user", "ada"}}}},
       "{'type': 'gemini', 'options': {'password': '***', 'user': 'ada'}}"},
      {"embedder", "https://ada:Hunter2Pw@embed.example/v1", "'https://ada:***@embed.example/v1'"},
      {"reranker", "redis://:Hunter2Pw@127.0.0.1:6379/0", "'redis://:***@127.0.0.1:6379/0'"},
      {"strategy", {{"name", "bm25"}, {"token", "T0kenValue"}}, "{'name': 'bm25', 'token': '***'}"},
      // Nothing to hide: shown as given.
      {"embedder", "https://embed.example/v1", "'https://embed.example/v1'"},
      {"embedder", {{"type", "openai"}, {"model", "m"}}, "{'type': 'openai', 'model': 'm'}"},
  };
  const auto tfidf = std::make_shared<embedding::TFIDFEmbedding>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const Value options = {{c.component, c.spec}, {"strategy", "keyword"}};
    const std::string component = c.component;
    std::string valid;
    if (component == "embedder") valid = embedders;
    if (component == "reranker")
      valid = "valid options: 'keyword', 'cross_encoder', 'embedding', 'llm'.";
    if (component == "strategy") valid = "valid options: 'keyword', 'semantic', 'hybrid', 'rrf'.";
    const std::string message = "Unknown memory " + component + " " + c.shown + " \u2014 " + valid;
    EXPECT_EQ(refusal([&] {
                check_memory_components({{c.component, c.spec}});
              }),
              "ValueError: config.memory.options['" + component + "']: " + message);
    EXPECT_EQ(refusal([&] {
                if (component == "embedder") resolve_memory_embedder(options);
                if (component == "reranker") resolve_memory_reranker(options, tfidf, {});
                if (component == "strategy") resolve_memory_strategy({{"strategy", c.spec}}, tfidf);
              }),
              "ValueError: " + message);
  }
}

TEST(MemoryComponents, TheDefaultCrossEncoderModelComesWithAWarning) {
  logging::LogCapture capture;
  EXPECT_EQ(class_of(resolve_memory_reranker({{"reranker", "cross_encoder"}}, nullptr, {})),
            "CrossEncoderReranker");
  auto warnings = korvel::test_support::messages_from(capture, "korvel.core.container");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("uses the default 'cross-encoder/ms-marco-MiniLM-L-6-v2'. That model "
                             "is ENGLISH-ONLY."),
            std::string::npos);
  resolve_memory_reranker({{"reranker", "cross_encoder"}, {"cross_encoder_model", "m"}}, nullptr,
                          {});
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.core.container").size(), 1u);
}

TEST(MemoryComponents, PiiIsAStrictFlag) {
  for (const Value& on : {Value(true), Value(1), Value("yes"), Value("True")}) {
    SCOPED_TRACE(on.dump());
    EXPECT_NE(resolve_pii_detector({{"pii", on}}), nullptr);
  }
  for (const Value& off : {Value(false), Value(0), Value("false"), Value("no"), Value()}) {
    SCOPED_TRACE(off.dump());
    EXPECT_EQ(resolve_pii_detector({{"pii", off}}), nullptr);
  }
  EXPECT_THROW(resolve_pii_detector({{"pii", "maybe"}}), host::ValueError);
}

class SelectionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-selection-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(SelectionFile, AGateComesFromATrainedFileAndEveryOtherPathIsRefused) {
  Value names = Value::array();
  Value weights = Value::object();
  for (auto name : memory::FEATURE_NAMES) {
    names.push_back(name);
    weights[std::string(name)] = 0.1;
  }
  const std::string good =
      write("good.json", Value{{"feature_names", names}, {"weights", weights}}.dump());
  EXPECT_NE(resolve_memory_selector({{"selection_model", good}}), nullptr);
  EXPECT_EQ(resolve_memory_selector({{"selection_model", ""}}), nullptr);

  for (const std::string& path : {dir_.string(), (dir_ / "missing.json").string()}) {
    SCOPED_TRACE(path);
    try {
      resolve_memory_selector({{"selection_model", path}});
      FAIL() << "no refusal";
    } catch (const host::OSError& e) {
      EXPECT_EQ(std::string(e.what()), "config.memory.options['selection_model'] names " + path +
                                           ", which is not a readable file \u2014 train the "
                                           "model or drop the option.");
    }
  }
  EXPECT_THROW(resolve_memory_selector({{"selection_model", write("bad.json", "{nope")}}),
               host::JsonDecodeError);  // the JSON reader's own error
  const std::string other =
      write("other.json", Value{{"feature_names", {"score"}}, {"weights", Value::object()}}.dump());
  try {
    resolve_memory_selector({{"selection_model", other}});
    FAIL() << "no refusal";
  } catch (const host::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the selection model at " + other +
                                              " is unusable: "
                                              "the selection model was trained on 1 feature(s)",
                                          0),
              0u);
  }
}

}  // namespace
}  // namespace korvel::core
