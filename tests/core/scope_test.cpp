#include "korvel/core/scope.hpp"

#include <gtest/gtest.h>

namespace korvel::core {
namespace {

struct Database {
  int id = 0;
};

TEST(Scope, LookupsClimbToTheNearestHolderAndCopyNothingDown) {
  auto root = Scope::create("root");
  auto db = std::make_shared<Database>(Database{1});
  root->cache("Database", db);
  auto child = root->create_child_scope("request");
  auto grandchild = child->create_child_scope("task");

  EXPECT_EQ(grandchild->resolve<Database>("Database"), db);
  EXPECT_TRUE(grandchild->contains("Database"));
  grandchild->clear();  // holds nothing of its own: the parent's instance stays reachable
  EXPECT_EQ(grandchild->resolve<Database>("Database"), db);

  auto own = std::make_shared<Database>(Database{2});
  child->cache("Database", own);
  EXPECT_EQ(grandchild->resolve<Database>("Database"), own);
  EXPECT_EQ(root->resolve<Database>("Database"), db);
  EXPECT_EQ(root->create_child_scope("sibling")->resolve<Database>("Database"), db);

  root->clear();
  EXPECT_EQ(grandchild->resolve<Database>("Database"), own);
  EXPECT_FALSE(root->create_child_scope("late")->contains("Database"));
}

TEST(Scope, MissingInstanceIsNullOrRaisedOnceByTheRoot) {
  auto root = Scope::create("root");
  auto leaf = root->create_child_scope("a")->create_child_scope("b");
  EXPECT_FALSE(leaf->resolve("Cache").has_value());
  EXPECT_EQ(leaf->resolve<Database>("Cache"), nullptr);
  EXPECT_FALSE(leaf->contains("Cache"));
  try {
    leaf->resolve("Cache", /*required=*/true);
    FAIL() << "expected ServiceNotFoundError";
  } catch (const ServiceNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Service 'Cache' not found");
    EXPECT_EQ(e.code(), "SERVICE_NOT_FOUND");
  }
}

TEST(Scope, CachedNullIsFoundAndShadowsTheParent) {
  auto root = Scope::create("root");
  root->cache("Database", std::make_shared<Database>());
  auto child = root->create_child_scope("request");
  for (std::any null : {std::any(), std::any(nullptr), std::any(std::shared_ptr<Database>())}) {
    child->cache("Database", null);
    EXPECT_TRUE(child->contains("Database"));
    EXPECT_EQ(child->resolve<Database>("Database", /*required=*/true), nullptr);
  }
}

TEST(Scope, CacheReplacesAndTypedResolveRefusesAnotherType) {
  auto root = Scope::create("root");
  root->cache("Answer", 41);
  root->cache("Answer", 42);
  EXPECT_EQ(std::any_cast<int>(root->resolve("Answer")), 42);
  EXPECT_THROW(root->resolve<Database>("Answer"), TypeError);
}

TEST(Scope, EachChildIsNewEmptyAndKeepsItsParentAlive) {
  auto root = Scope::create("root");
  root->cache("Database", std::make_shared<Database>(Database{7}));
  auto first = root->create_child_scope("request");
  auto second = root->create_child_scope("request");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->name(), "request");
  first->cache("Cache", 1);
  EXPECT_FALSE(second->contains("Cache"));

  root.reset();
  EXPECT_EQ(first->resolve<Database>("Database")->id, 7);
}

}  // namespace
}  // namespace korvel::core
