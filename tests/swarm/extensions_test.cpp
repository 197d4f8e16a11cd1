#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/extensions.hpp"
#include "korvel/swarm/observability.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

template <class Base>
class Named : public Base {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

class Both : public DistributionStrategyExtension {
 public:
  std::string name() const override { return "x"; }
  async::Task<interfaces::OrganizationPtr> select(interfaces::TaskPtr,
                                                  interfaces::OrganizationList c) override {
    co_return c.front();
  }
};

TEST(ExtensionRegistry, KindsAreApartAndTheLastRegistrationWins) {
  OrganizationExtensionRegistry registry;
  EXPECT_EQ(registry.get_conflict("x"), nullptr);
  auto first = std::make_shared<Named<ConflictStrategyExtension>>("x");
  auto second = std::make_shared<Named<ConflictStrategyExtension>>("x");
  registry.register_conflict(first);
  EXPECT_EQ(registry.get_conflict("x"), first);
  EXPECT_EQ(registry.get_policy("x"), nullptr);
  EXPECT_EQ(registry.get_communication("x"), nullptr);
  EXPECT_EQ(registry.get_distribution("x"), nullptr);
  EXPECT_EQ(registry.get_conflict("X"), nullptr);
  registry.register_conflict(second);
  EXPECT_EQ(registry.get_conflict("x"), second);
  auto both = std::make_shared<Both>();
  registry.register_distribution(both);
  registry.register_policy(std::make_shared<Named<PolicyExtension>>("x"));
  EXPECT_EQ(registry.get_distribution("x"), both);
  EXPECT_EQ(registry.get_conflict("x"), second);
  EXPECT_THROW(registry.register_communication(nullptr), host::TypeError);
}

TEST(SwarmObservability, CataloguesAndSpans) {
  const Value& events = SWARM_EVENTS();
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events.begin().key(), "swarm.organization.registered");
  EXPECT_EQ(events["swarm.session.closed"], (Value{{"description", "Session closed"}}));
  const Value& metrics = SWARM_METRICS();
  ASSERT_EQ(metrics.size(), 7u);
  EXPECT_EQ(metrics["swarm.sessions.active"],
            (Value{{"type", "gauge"}, {"description", "Active sessions"}}));
  SwarmTracing tracing;
  EXPECT_TRUE(tracing.get_spans().empty());
  EXPECT_EQ(tracing.start_span("s"), "span_0");
  EXPECT_EQ(tracing.start_span("s", Value{{"k", 1}}), "span_1");
  tracing.end_span("span_1");
  tracing.end_span("nope");
  auto spans = tracing.get_spans();
  EXPECT_EQ(*spans[0], (Value{{"id", "span_0"},
                              {"name", "s"},
                              {"attributes", Value::object()},
                              {"status", "started"}}));
  EXPECT_EQ((*spans[1])["status"], "ok");
}

}  // namespace
}  // namespace korvel::swarm
