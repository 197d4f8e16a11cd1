#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/core/container/builders.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "korvel/runtime/prediction/sqlite.hpp"

namespace korvel::core {
namespace {

using runtime::prediction::InMemoryPredictionStore;
using runtime::prediction::PredictionRuntime;
using runtime::prediction::PredictionValidationError;
using runtime::prediction::SQLitePredictionStore;

std::string refusal(const Value& options) {
  try {
    create_prediction_runtime(options);
  } catch (const PredictionValidationError& e) {
    return e.what();
  }
  return "";
}

TEST(ContainerPrediction, BuildsTheRuntimeOverTheConfiguredStore) {
  Container container;
  auto runtime = container.get<PredictionRuntime>("prediction_runtime");
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(container.get<PredictionRuntime>("prediction_runtime"), runtime);
  EXPECT_NE(std::dynamic_pointer_cast<InMemoryPredictionStore>(runtime->store()), nullptr);

  const std::string path = (std::filesystem::temp_directory_path() /
                            ("container-predictions-" + host::uuid4_hex() + ".db"))
                               .string();
  Container durable;
  durable.providers().config->load(
      Value{{"prediction", {{"options", {{"store", "sqlite"}, {"store_path", path}}}}}});
  auto sqlite = std::dynamic_pointer_cast<SQLitePredictionStore>(
      durable.get<PredictionRuntime>("prediction_runtime")->store());
  ASSERT_NE(sqlite, nullptr);
  EXPECT_TRUE(sqlite->durable());
  EXPECT_EQ(sqlite->path(), path);
  sqlite->close();
  std::filesystem::remove(path);
}

TEST(ContainerPrediction, RefusesAPathForTheInMemoryStoreAndUnknownStores) {
  EXPECT_EQ(refusal(Value{{"store_path", "p.db"}}),
            "prediction.options['store_path'] is 'p.db' but the store is the in-memory one, which "
            "has no path. A path that is accepted and ignored reads exactly like durability that "
            "was configured; set 'store': 'sqlite' as well");
  EXPECT_THAT(refusal(Value{{"store", "sqlite3"}}),
              ::testing::StartsWith("prediction.options['store'] is 'sqlite3': expected 'memory', "
                                    "'sqlite', or nothing."));
  EXPECT_EQ(refusal(Value{{"due_default_limit", true}}),
            "due_default_limit is a bool (True), not an int or None");
  EXPECT_THAT(
      refusal(Value{{"due_default_limit", 0}}),
      ::testing::StartsWith("due_default_limit is 0: a queue bounded at fewer than one row"));
  EXPECT_EQ(refusal(Value{{"store", "sqlite"}, {"store_path", 5}}),
            "path is a int (5), not a string");
  EXPECT_EQ(refusal(Value{{"store", "memory"}, {"due_default_limit", 3}}), "");
}

}  // namespace
}  // namespace korvel::core
