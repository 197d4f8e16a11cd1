#include "korvel/foundation/lifecycle/component.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::lifecycle {
namespace {

class Indexer : public FoundationComponent {
 public:
  async::Task<void> on_initialize() override { co_return; }
  async::Task<void> on_start() override {
    throw RuntimeError("cannot start");
    co_return;
  }
  async::Task<void> on_stop() override { co_return; }
  async::Task<void> on_dispose() override { co_return; }
  async::Task<health::HealthReport> health_check() override { co_return health::HealthReport{}; }
};

class ShardIndexer : public Indexer {};

TEST(FoundationComponent, AcceptsAnyTransitionAndNamesItsMostDerivedType) {
  ShardIndexer component;
  EXPECT_EQ(component.state(), FoundationComponentState::CREATED);
  EXPECT_EQ(to_string(component.state()), "created");
  EXPECT_EQ(component.name(), "ShardIndexer");
  for (auto next : {FoundationComponentState::DISPOSED, FoundationComponentState::RUNNING,
                    FoundationComponentState::RUNNING}) {
    async::run(component.transition_to(next));
    EXPECT_EQ(component.state(), next);
  }
  EXPECT_THROW(async::run(component.on_start()), RuntimeError);
  EXPECT_EQ(component.state(), FoundationComponentState::RUNNING);
  EXPECT_TRUE(std::is_abstract_v<FoundationComponent>);
}

}  // namespace
}  // namespace korvel::foundation::lifecycle
