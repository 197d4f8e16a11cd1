#include "korvel/rag/pipeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <type_traits>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/rag/errors.hpp"
#include "korvel/rag/rag.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"

// These tests exercise the deprecated names on purpose.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace korvel::rag::pipeline {
namespace {

using interfaces::Document;
using interfaces::IngestResult;
using interfaces::RetrievalResult;

// Answers fixed hits and a fixed ingestion report (or raises), recording what it was asked.
class FixedKnowledge : public PipelineKnowledge {
 public:
  Value hits = Value::array();
  std::optional<Value> ingested;  // none: ingestion raises
  bool stops_own_worker = false;  // ingestion raises the CancelledError of a worker it stopped
  std::vector<std::optional<std::vector<std::string>>> sources;
  std::vector<std::int64_t> top_ks;

  async::Task<Value> retrieve(std::string, std::optional<std::vector<std::string>> asked_sources,
                              std::int64_t top_k) override {
    sources.push_back(asked_sources);
    top_ks.push_back(top_k);
    co_return hits;
  }
  async::Task<Value> ingest(std::vector<Document>) override {
    if (stops_own_worker) co_await test_support::stop_own_worker();
    if (!ingested) throw RuntimeError("store offline");
    co_return *ingested;
  }
};

class FixedProvider : public PipelineProvider {
 public:
  explicit FixedProvider(Value reply, bool completes = true)
      : reply_(std::move(reply)), completes_(completes) {}
  std::vector<std::string> prompts;
  std::vector<std::string> models;
  bool offers_completion() const noexcept override { return completes_; }
  async::Task<Value> complete(std::string prompt, std::string model) override {
    prompts.push_back(prompt);
    models.push_back(model);
    co_return reply_;
  }

 private:
  Value reply_;
  bool completes_;
};

std::vector<Document> three_documents() {
  return {{.id = "a", .content = "1"}, {.id = "b", .content = "2"}, {.id = "c", .content = "3"}};
}

// The package header holds both records of that name; only their namespaces keep them apart.
static_assert(!std::is_same_v<RAGResult, rag::RAGResult>);

TEST(DefaultRAGPipelineDeathTest, WarnsOncePerProcessHoweverManyAreBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so no earlier test has announced the deprecation yet.
  EXPECT_EXIT(
      {
        logging::LogCapture capture;
        for (int i = 0; i < 3; ++i) DefaultRAGPipeline pipeline;
        const auto messages = test_support::messages_from(capture, "korvel.rag.pipeline");
        const bool once = messages == std::vector<std::string>{DEPRECATION_WARNING};
        std::exit(once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DefaultRAGPipeline, AnswersFromTheHitsThroughTheFixedPrompt) {
  auto knowledge = std::make_shared<FixedKnowledge>();
  knowledge->hits = Value::array({{{"content", "alpha"}, {"score", 0.9}, {"id", "d1"}},
                                  {{"content", "beta"}, {"metadata", {{"page", 2}}}}});
  auto provider = std::make_shared<FixedProvider>("Alpha and beta [1].");
  DefaultRAGPipeline pipeline(knowledge, provider, "small-model");
  const RAGResult result = async::run(pipeline.query("what is RAG", 3));

  EXPECT_EQ(provider->prompts, std::vector<std::string>{
                                   "Context:\nalpha\n\nbeta\n\nQuestion: what is RAG\n\nAnswer:"});
  EXPECT_EQ(provider->models, std::vector<std::string>{"small-model"});
  EXPECT_EQ(knowledge->top_ks, std::vector<std::int64_t>{3});
  EXPECT_EQ(knowledge->sources[0], std::nullopt);
  EXPECT_EQ(result,
            (RAGResult{
                .answer = "Alpha and beta [1].",
                .sources = {{.content = "alpha", .score = 0.9, .document_id = "d1"},
                            {.content = "beta", .metadata = {{"page", 2}}}},
                .metadata = {{"query", "what is RAG"}, {"top_k", 3}, {"context_length", 11}},
            }));
  EXPECT_EQ(result.metadata.begin().key(), "query");  // keys in this order
  EXPECT_EQ(std::next(result.metadata.begin(), 2).key(), "context_length");
}

TEST(DefaultRAGPipeline, ReadsEachShapeOfHitUncut) {
  struct Case {
    std::string name;
    Value hits;
    std::vector<RetrievalResult> results;
  };
  Value ten = Value::array();
  std::vector<RetrievalResult> ten_results;
  for (int i = 0; i < 10; ++i) {
    ten.push_back({{"content", "hit " + std::to_string(i)}, {"score", i}});
    ten_results.push_back({.content = "hit " + std::to_string(i), .score = double(i)});
  }
  const std::vector<Case> cases = {
      {"one map hit instead of a list",
       {{"content", "solo"}, {"score", 0.5}},
       {{.content = "solo", .score = 0.5}}},
      {"ten hits for top_k 3, all kept", ten, ten_results},
      {"document_id is read from id only",
       Value::array({{{"content", "c"}, {"document_id", "x"}}}),
       {{.content = "c"}}},
      {"no content: the hit's text form",
       Value::array({{{"score", 0.5}}}),
       {{.content = "{'score': 0.5}", .score = 0.5}}},
      {"a hit that is not a map", Value::array({"plain text"}), {{.content = "plain text"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto knowledge = std::make_shared<FixedKnowledge>();
    knowledge->hits = c.hits;
    DefaultRAGPipeline pipeline(knowledge);
    const auto found = async::run(pipeline.retrieve("q", 3, std::vector<std::string>{"wiki"}));
    EXPECT_EQ(found, c.results);
    EXPECT_EQ(knowledge->sources[0], std::vector<std::string>{"wiki"});
  }

  auto refused = std::make_shared<FixedKnowledge>();
  refused->hits = Value::array({{{"content", nullptr}}});
  DefaultRAGPipeline pipeline(refused);
  EXPECT_THROW(async::run(pipeline.retrieve("q")), host::ValidationError);
  EXPECT_TRUE(async::run(DefaultRAGPipeline().retrieve("q")).empty());
}

TEST(DefaultRAGPipeline, TakesTheAnswerFromEachCompletionForm) {
  struct Case {
    Value reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {{{"text", "from the member"}, {"usage", 3}}, "from the member"},
      {{{"choices", 1}}, "{'choices': 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    DefaultRAGPipeline pipeline(nullptr, std::make_shared<FixedProvider>(c.reply));
    EXPECT_EQ(async::run(pipeline.generate("q")), c.answer);
  }
}

TEST(DefaultRAGPipeline, RefusesToAnswerWithoutACompletingProvider) {
  auto mute = std::make_shared<FixedProvider>("never asked", false);
  for (const auto& provider :
       {std::shared_ptr<PipelineProvider>{}, std::shared_ptr<PipelineProvider>(mute)}) {
    SCOPED_TRACE(provider ? "no completion" : "no provider");
    DefaultRAGPipeline pipeline(nullptr, provider);
    EXPECT_THROW(async::run(pipeline.query("what is RAG")), RAGError);
  }
  EXPECT_TRUE(mute->prompts.empty());
}

TEST(DefaultRAGPipeline, ReportsIngestionWithoutRaising) {
  struct Case {
    std::string name;
    bool with_knowledge;
    std::optional<Value> reported;
    IngestResult result;
  };
  const std::vector<Case> cases = {
      {"no knowledge source", false, std::nullopt, {.documents_failed = 3}},
      {"a failing store", true, std::nullopt, {.documents_failed = 3, .errors = {"store offline"}}},
      {"a report without counts", true, Value{{"ok", true}}, {.documents_added = 3}},
      {"the store's own counts",
       true,
       Value{{"documents_added", 2}, {"documents_failed", 1}, {"errors", {"c: empty"}}},
       {.documents_added = 2, .documents_failed = 1, .errors = {"c: empty"}}},
      {"added without failed",
       true,
       Value{{"documents_added", 2}},
       {.documents_failed = 3,
        .errors = {"ingest result has documents_added but no documents_failed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto knowledge = std::make_shared<FixedKnowledge>();
    knowledge->ingested = c.reported;
    DefaultRAGPipeline pipeline(c.with_knowledge ? knowledge : nullptr);
    EXPECT_EQ(async::run(pipeline.ingest(three_documents())), c.result);
  }
}

// Nobody cancelled the ingestion: the store's own CancelledError fails every document as any
// error of the store does.
TEST(DefaultRAGPipeline, AStoresOwnCancelReportsEveryDocumentFailed) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto knowledge = std::make_shared<FixedKnowledge>();
    knowledge->stops_own_worker = true;
    DefaultRAGPipeline pipeline(knowledge);
    EXPECT_EQ(
        async::run(test_support::by_caller(handled_before, pipeline.ingest(three_documents()))),
        (IngestResult{.documents_failed = 3, .errors = {""}}));
  }
}

}  // namespace
}  // namespace korvel::rag::pipeline
