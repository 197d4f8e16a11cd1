// The benchmark over a real retrieval-and-answer stack: the RAG orchestrator over the knowledge
// runtime (in-memory stores, TF-IDF fitted on the corpus) through its RAG adapter, answering with
// a chat-completions model on loopback, judged by a second loopback model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/interfaces/rag/adapters/knowledge.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/rag/orchestrator.hpp"
#include "korvel/runtime/evaluation/harness.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/planning/query/rules.hpp"
#include "korvel/runtime/planning/retrieval/rules.hpp"
#include "peers/chat_completions_peer.hpp"
#include "runtime/knowledge/in_memory_storage.hpp"

namespace korvel::runtime::evaluation::harness {
namespace {

using test_support::peers::ChatCompletionsPeer;
using Texts = std::vector<std::string>;
using Score = std::optional<double>;

std::string chat_reply(const std::string& content) {
  return Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

std::shared_ptr<providers::LLMProvider> model_on(const ChatCompletionsPeer& peer) {
  return std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
      .api_key = "sk-test", .base_url = peer.base_url(), .max_retries = 1});
}

// One document per source, so a chunk's source id names its document.
const std::vector<std::pair<std::string, std::string>> CORPUS = {
    {"bridge", "The Aldgate bridge over the river Wend was built in 1894 from granite."},
    {"tea", "Green tea is brewed from unoxidised leaves of the camellia sinensis shrub."},
    {"volcano", "Mount Erebus is the southernmost active volcano, standing on Ross Island."},
    {"library", "The town library opens at nine and closes at six on weekdays."},
};

// The stack under test, answering through the model on `answers`.
struct Stack {
  std::shared_ptr<embedding::TFIDFEmbedding> tfidf =
      std::make_shared<embedding::TFIDFEmbedding>(64);
  std::shared_ptr<knowledge::KnowledgeRuntime> knowledge;
  std::unique_ptr<rag::RAGOrchestrator> rag;

  explicit Stack(const ChatCompletionsPeer& answers) {
    Texts corpus;
    for (const auto& [id, text] : CORPUS) corpus.push_back(text);
    async::run(tfidf->fit(corpus));
    knowledge = std::make_shared<knowledge::KnowledgeRuntime>(knowledge::KnowledgeRuntimeOptions{
        .storage_registry = knowledge::test::in_memory_storage(), .embedder = tfidf});
    for (const auto& [id, text] : CORPUS) {
      async::run(knowledge->ingest(
          {.documents = {Value{{"id", id}, {"content", text}}}, .source_id = id}));
    }
    auto registry = std::make_shared<interfaces::rag::RetrievalRegistry>();
    registry->register_(std::make_shared<interfaces::rag::adapters::KnowledgeRetrieverAdapter>(
        std::make_shared<interfaces::rag::adapters::KnowledgeRuntimeEngine>(knowledge)));
    namespace contracts = model::contracts;
    auto catalogue = std::make_shared<model::metadata::ModelMetadataRegistry>();
    catalogue->register_(std::make_shared<contracts::ModelInfo>(
        contracts::ModelInfo{.name = "answerer",
                             .provider = "loopback",
                             .provider_model_id = "answer-1",
                             .capabilities = {contracts::ModelCapability::CHAT}}));
    rag = std::make_unique<rag::RAGOrchestrator>(
        std::make_shared<planning::RAGPlanningRuntime>(
            std::make_shared<planning::query::RuleQueryPlanner>(),
            std::make_shared<planning::retrieval::RuleRetrievalPlanner>()),
        registry, std::make_shared<rag::PostRetrievalPipeline>(),
        std::make_shared<prompt::PromptRuntime>(),
        std::make_shared<model::ModelRuntime>(
            model::ModelRuntimeParts{.metadata_registry = catalogue}),
        model_on(answers));
  }
};

// The pipeline's output: the answer, the retrieved documents best first, and their texts.
async::Task<Value> answer_with(const rag::RAGOrchestrator* rag, std::string question) {
  rag::RAGResult result = co_await rag->query(std::move(question),
                                              {.top_k = 2,
                                               .policy = planning::retrieval::SourceSelectionPolicy{
                                                   .allowed_providers = Texts{"knowledge"}}});
  Value ids = Value::array();
  Value contexts = Value::array();
  for (const auto& source : result.sources) {
    ids.push_back(source->metadata["document_id"]);
    contexts.push_back(source->content);
  }
  co_return Value{{"answer", result.answer}, {"source_ids", ids}, {"contexts", contexts}};
}

// The golden file, written as a host would keep it.
std::filesystem::path write_golden(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "golden.jsonl";
  std::ofstream out(path);
  out << R"({"question": "When was the Aldgate bridge built?", "expected_answer": "1894", )"
         R"("expected_source_ids": ["bridge"]})"
      << "\n"
      << R"({"question": "What is green tea brewed from?", )"
         R"("expected_answer": "camellia sinensis leaves", "expected_source_ids": ["tea"], )"
         R"("expected_relevance": {"tea": 3, "bridge": 0}})"
      << "\n\n"
      << R"({"question": "Which volcano stands on Ross Island?", "expected_answer": "Mount Erebus", )"
         R"("expected_source_ids": ["volcano"]})"
      << "\n"
      << R"({"question": "When does the town library close?", "expected_source_ids": ["library"]})"
      << "\n"
      << R"({"question": "Who painted the ceiling of the bridge chapel?", "unanswerable": true})"
      << "\n"
      << R"({"question": "What is the population of Ross Island?", "unanswerable": true, )"
         R"("metadata": {"kind": "trap"}})"
      << "\n";
  return path;
}

class BenchmarkEndToEnd : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("korvel-benchmark-" + host::uuid4());
  ChatCompletionsPeer answers_{"sk-test"};
  ChatCompletionsPeer judges_{"sk-test"};
  const logging::LogCapture capture_;
};

TEST_F(BenchmarkEndToEnd, MeasuresARetrievalAnsweringStack) {
  const std::vector<std::string> replies = {
      "It was built in 1894 [1].",
      "Unoxidised leaves of the camellia sinensis shrub [1].",
      " mount erebus ",
      "At six on weekdays [1].",
      "INSUFFICIENT_EVIDENCE: the sources do not name the painter.",
      "  INSUFFICIENT_EVIDENCE: no population figures.",
  };
  for (const std::string& reply : replies) answers_.push({.body = chat_reply(reply)});
  // The judges score the first four cases, then their model fails.
  for (int i = 0; i < 8; ++i) judges_.push({.body = chat_reply("score=0.8")});
  for (int i = 0; i < 4; ++i) judges_.push({.status = 500, .body = R"({"error": "down"})"});

  Stack stack(answers_);
  const std::vector<GoldenExample> dataset = load_golden_dataset(write_golden(dir_));
  const rag::RAGOrchestrator* rag = stack.rag.get();
  const BenchmarkReport report = async::run(
      run(dataset, [rag](std::string question) { return answer_with(rag, std::move(question)); },
          {.provider = model_on(judges_), .embedder = stack.tfidf, .k = 1}));

  ASSERT_EQ(report.examples.size(), 6u);
  EXPECT_EQ(answers_.requests().size(), 6u);
  EXPECT_EQ(judges_.requests().size(), 12u);  // every case had an answer and contexts
  // The retrieved passage reached the answering model's prompt.
  EXPECT_NE(answers_.requests()[0].body.find("built in 1894 from granite"), std::string::npos);

  struct Expected {
    Texts first_sources;  // the leading source ids
    Score hit_rate, faithfulness, mrr, exact_match, f1;
    Score sas;  // checked where the two texts embed alike
    bool refused;
  };
  const std::vector<Expected> table = {
      {{"bridge"}, 1.0, 0.8, 1.0, 0.0, 2.0 / 7.0, std::nullopt, false},
      {{"tea"}, 1.0, 0.8, 1.0, 0.0, 0.6, std::nullopt, false},
      {{"volcano"}, 1.0, 0.8, 1.0, 1.0, 1.0, 1.0, false},
      {{"library"}, 1.0, 0.8, 1.0, std::nullopt, std::nullopt, std::nullopt, false},
      {{"bridge"}, {}, {}, {}, {}, {}, {}, true},
      {{"volcano"}, {}, {}, {}, {}, {}, {}, true},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const ExampleReport& example = report.examples[i];
    const Expected& expected = table[i];
    EXPECT_EQ(example.question, dataset[i].question);
    EXPECT_EQ(example.answer, replies[i]);
    ASSERT_FALSE(example.source_ids.empty());
    EXPECT_EQ(example.source_ids[0], expected.first_sources[0]);
    EXPECT_EQ(example.hit_rate, expected.hit_rate);
    EXPECT_EQ(example.faithfulness, expected.faithfulness);
    EXPECT_EQ(example.context_relevance, expected.faithfulness);
    EXPECT_EQ(example.mrr, expected.mrr);
    EXPECT_EQ(example.average_precision, expected.mrr);
    EXPECT_EQ(example.ndcg, expected.mrr);
    EXPECT_EQ(example.precision_at_k, expected.mrr);  // k = 1: the leading source only
    EXPECT_EQ(example.recall_at_k, expected.mrr);
    EXPECT_EQ(example.exact_match, expected.exact_match);
    if (expected.f1) {
      ASSERT_TRUE(example.f1.has_value());
      EXPECT_DOUBLE_EQ(*example.f1, *expected.f1);
    } else {
      EXPECT_EQ(example.f1, std::nullopt);
    }
    EXPECT_EQ(example.sas.has_value(), dataset[i].expected_answer.size() > 0);
    if (expected.sas) EXPECT_DOUBLE_EQ(example.sas.value_or(0.0), *expected.sas);
    EXPECT_EQ(example.refused, expected.refused);
  }

  Texts keys;
  for (const auto& [key, value] : report.aggregates) keys.push_back(key);
  EXPECT_EQ(keys,
            (Texts{"example_count", "mean_hit_rate", "mean_faithfulness", "mean_context_relevance",
                   "mean_mrr", "mean_average_precision", "mean_ndcg", "mean_precision_at_k",
                   "mean_recall_at_k", "mean_exact_match", "mean_f1", "mean_sas", "refusal_rate",
                   "unanswerable_answered_rate", "answerable_refusal_rate"}));
  const types::ScoreMap& aggregates = report.aggregates;
  EXPECT_EQ(aggregates.at("example_count"), 6.0);
  EXPECT_EQ(aggregates.at("mean_hit_rate"), 1.0);  // the traps expect nothing and count nowhere
  EXPECT_DOUBLE_EQ(aggregates.at("mean_faithfulness"), 0.8);
  EXPECT_DOUBLE_EQ(aggregates.at("mean_context_relevance"), 0.8);
  EXPECT_EQ(aggregates.at("mean_exact_match"), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(aggregates.at("mean_f1"), (2.0 / 7.0 + 0.6 + 1.0) / 3.0);
  EXPECT_EQ(aggregates.at("refusal_rate"), 2.0 / 6.0);
  EXPECT_EQ(aggregates.at("unanswerable_answered_rate"), 0.0);
  EXPECT_EQ(aggregates.at("answerable_refusal_rate"), 0.0);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::harness
