#include "korvel/testing/container.hpp"

#include <gtest/gtest.h>

namespace korvel::testing {
namespace {

struct Database {
  virtual ~Database() = default;
};
struct RealDatabase : Database {};
struct FakeDatabase : Database {};

struct Repository {
  explicit Repository(core::Resolver& r) : db(r.resolve<Database>()) {}
  std::shared_ptr<Database> db;
};

template <class T>
std::shared_ptr<T> by_name(TestContainer& container, const std::string& name) {
  return std::any_cast<std::shared_ptr<T>>(container.resolve(name));
}

TEST(TestContainer, OverridesAnswerByTypeByRegisteredNameAndInsideInjection) {
  TestContainer container;
  container.scoped<Database, RealDatabase>();
  container.transient<Repository>();
  auto held = std::make_shared<FakeDatabase>();
  container.override<Database>([held] { return held; });

  EXPECT_EQ(container.resolve<Database>(), held);  // scoped, yet no scope needed
  EXPECT_EQ(by_name<Database>(container, "Database"), held);
  EXPECT_EQ(container.resolve<Repository>()->db, held);

  container.fake<Database, FakeDatabase>();  // replaces the override: a new fake each time
  auto a = container.resolve<Database>();
  EXPECT_NE(a, container.resolve<Database>());
  EXPECT_NE(dynamic_cast<FakeDatabase*>(a.get()), nullptr);
}

TEST(TestContainer, NamesOnlyReachOverridesThroughClassRegistrations) {
  TestContainer container;
  container.fake<Database, FakeDatabase>();
  EXPECT_NE(container.resolve<Database>(), nullptr);  // overridden, never registered
  EXPECT_THROW(container.resolve("Database"), core::ServiceNotFoundError);

  auto real = std::make_shared<RealDatabase>();
  container.register_factory<Database>([real] { return real; });
  EXPECT_EQ(by_name<Database>(container, "Database"), real);  // the factory's product
  container.alias<Database>("db");
  EXPECT_EQ(by_name<Database>(container, "db"), real);  // aliases bypass overrides too

  auto scope = container.create_test_scope();
  EXPECT_EQ(scope->name(), "test_request");
  EXPECT_NE(container.create_test_scope("other"), scope);
}

}  // namespace
}  // namespace korvel::testing
