#include "korvel/embedding/sentence_transformer.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/logging/capture.hpp"
#if KORVEL_WITH_TORCH
#include "infrastructure/fixtures/tiny_torch_models.hpp"
#endif

namespace korvel::embedding {
namespace {

namespace local_models = infrastructure::local_models;
using Vector = std::vector<double>;

// A ready model that counts its calls; each vector holds its text's length.
class CountingModel : public local_models::TextEncoder {
 public:
  mutable std::atomic<int> encodes{0};
  mutable std::atomic<int> dimension_reads{0};

  std::vector<Vector> encode(const std::vector<std::string>& texts) const override {
    ++encodes;
    std::vector<Vector> rows;
    for (const auto& text : texts) rows.push_back({static_cast<double>(text.size())});
    return rows;
  }
  std::int64_t dimension() const override {
    ++dimension_reads;
    return 1;
  }
};

// Makes the runtime look absent for the test's lifetime.
struct RuntimeMissing {
  RuntimeMissing() {
    local_models::set_runtime_probe([] { return false; });
  }
  ~RuntimeMissing() { local_models::set_runtime_probe({}); }
};

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "no error";
}

TEST(SentenceTransformerEmbedding, UsesAGivenModelWithOneCallPerBatch) {
  const RuntimeMissing missing;  // a given model never needs the runtime
  auto model = std::make_shared<CountingModel>();
  SentenceTransformerEmbedding embedder({.model = model});
  EXPECT_EQ(async::run(embedder.embed("")), Vector{0.0});
  EXPECT_EQ(async::run(embedder.batch({"a", "bbb"})), (std::vector<Vector>{{1.0}, {3.0}}));
  EXPECT_EQ(async::run(embedder.batch({})), std::vector<Vector>{});
  EXPECT_EQ(model->encodes, 2);
  EXPECT_EQ(embedder.dimensions(), 1);
  EXPECT_EQ(SentenceTransformerEmbedding({.model = model, .dimensions = 384}).dimensions(), 384);
  EXPECT_EQ(model->dimension_reads, 1);
}

TEST(SentenceTransformerEmbedding, WithoutTheRuntimeFirstUseGivesABuildHint) {
  const RuntimeMissing missing;
  SentenceTransformerEmbedding embedder;
  EXPECT_EQ(async::run(embedder.batch({})), std::vector<Vector>{});
  const std::string hint = message_of([&] { async::run(embedder.embed("x")); });
  EXPECT_NE(hint.find("KORVEL_WITH_TORCH"), std::string::npos) << hint;
  EXPECT_EQ(message_of([&] { (void)embedder.dimensions(); }), hint);
  EXPECT_EQ(SentenceTransformerEmbedding({.dimensions = 384}).dimensions(), 384);
}

#if KORVEL_WITH_TORCH

TEST(SentenceTransformerEmbedding, LoadsItsModelOnceAndReportsAFailedLoad) {
  const auto root = std::filesystem::temp_directory_path() / ("korvel-models-" + uuid4());
  test_support::tiny_models::write_encoder((root / "mini").string(), 5, false);
  const local_models::LocalModelSettings settings{.models_dir = root.string()};

  SentenceTransformerEmbedding embedder({.model_name = "mini", .settings = settings});
  EXPECT_EQ(embedder.dimensions(), 5);
  EXPECT_EQ(async::run(embedder.embed("likes tea")).size(), 5u);
  EXPECT_EQ(async::run(embedder.batch({"tea", "coffee", "hot"})).size(), 3u);

  const logging::LogCapture capture;
  SentenceTransformerEmbedding absent({.model_name = "absent", .settings = settings});
  const std::string failure = message_of([&] { async::run(absent.embed("x")); });
  EXPECT_NE(failure.find("'absent' could not be loaded"), std::string::npos) << failure;
  int warnings = 0;
  for (const auto& record : capture.records()) {
    warnings += record.message.find("embedding model 'absent'") != std::string::npos;
  }
  EXPECT_EQ(warnings, 2);  // the default device, then the CPU
  std::filesystem::remove_all(root);
}

#endif

}  // namespace
}  // namespace korvel::embedding
