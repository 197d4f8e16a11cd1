#include "korvel/infrastructure/local_models/text_encoder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "korvel/foundation/model_loading.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#if KORVEL_WITH_TORCH
#include "infrastructure/fixtures/tiny_torch_models.hpp"
#endif

namespace korvel::infrastructure::local_models {
namespace {

struct ScratchModels {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("korvel-models-" + uuid4());
  ~ScratchModels() { std::filesystem::remove_all(root); }
  LocalModelSettings settings() const { return {.models_dir = root.string()}; }
};

TEST(LocalModels, NamesStayInsideTheModelsFolder) {
  const LocalModelSettings settings{.models_dir = "/srv/models"};
  EXPECT_EQ(model_folder(settings, "org/mini-lm"),
            std::filesystem::path("/srv/models/org/mini-lm"));
  for (const char* name : {"", "../secrets", "/etc", "a/../../b", "a/.."}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(model_folder(settings, name), ValueError);
  }
}

TEST(LocalModels, WithoutTheRuntimeNothingLoads) {
  set_runtime_probe([] { return false; });
  EXPECT_FALSE(runtime_available());
  EXPECT_THROW(load_text_encoder("mini", {}), foundation::ModelLibraryMissingError);
  EXPECT_THROW(load_pair_scorer("mini", {}), foundation::ModelLibraryMissingError);
  set_runtime_probe({});
#if KORVEL_WITH_TORCH
  EXPECT_TRUE(runtime_available());
#else
  EXPECT_FALSE(runtime_available());
#endif
}

#if KORVEL_WITH_TORCH

TEST(LocalModels, EncoderGivesOneRowPerTextFromOneBatch) {
  const ScratchModels models;
  test_support::tiny_models::write_encoder((models.root / "mini").string(), 6, false);
  test_support::tiny_models::write_encoder((models.root / "seg").string(), 4, true);
  const auto encoder = load_text_encoder("mini", models.settings());
  EXPECT_EQ(encoder->dimension(), 6);
  const auto rows = encoder->encode({"Likes tea", "coffee", "hot hot hot hot hot hot hot"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 6u);
  // Padding in a batch changes nothing: each row equals the text encoded alone.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<std::string> one{
        std::vector<std::string>{"Likes tea", "coffee", "hot hot hot hot hot hot hot"}[i]};
    const auto alone = encoder->encode(one);
    for (std::size_t d = 0; d < 6; ++d) EXPECT_NEAR(alone[0][d], rows[i][d], 1e-6);
  }
  EXPECT_TRUE(encoder->encode({}).empty());
  EXPECT_EQ(load_text_encoder("seg", models.settings())->encode({"tea"})[0].size(), 4u);
}

TEST(LocalModels, PairScorerGivesOneLogitPerPair) {
  const ScratchModels models;
  test_support::tiny_models::write_pair_scorer((models.root / "cross").string());
  const auto scorer = load_pair_scorer("cross", models.settings());
  const auto both = scorer->score({{"tea", "hot tea"}, {"coffee", "cold"}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NEAR(scorer->score({{"coffee", "cold"}})[0], both[1], 1e-6);
  EXPECT_NE(both[0], both[1]);
}

TEST(LocalModels, IncompleteOrDamagedModelsFailToLoad) {
  const ScratchModels models;
  test_support::tiny_models::write_encoder((models.root / "mini").string(), 6, false);
  std::filesystem::remove(models.root / "mini" / "vocab.txt");
  EXPECT_THROW(load_text_encoder("mini", models.settings()), OSError);
  EXPECT_THROW(load_text_encoder("absent", models.settings()), OSError);
  test_support::tiny_models::write_encoder((models.root / "broken").string(), 6, false);
  std::ofstream(models.root / "broken" / "model.pt") << "not a module";
  EXPECT_THROW(load_text_encoder("broken", models.settings()), RuntimeError);
}

#endif

}  // namespace
}  // namespace korvel::infrastructure::local_models
