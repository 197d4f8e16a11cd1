#include "korvel/plugins/secret_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace korvel::plugins {
namespace {

using Names = std::vector<std::string>;

TEST(SecretStore, KeepsValuesInInsertionOrder) {
  SecretStore store;
  EXPECT_EQ(store.list_names(), Names{});
  EXPECT_EQ(store.get("a"), std::nullopt);
  store.set("a", "1");
  store.set("b", "2");
  store.set("", "empty name");
  store.set("a", "3");  // replaced in place
  EXPECT_EQ(store.list_names(), (Names{"a", "b", ""}));
  EXPECT_EQ(store.get("a"), "3");
  EXPECT_EQ(store.get(""), "empty name");

  EXPECT_TRUE(store.remove("a"));
  EXPECT_FALSE(store.remove("a"));
  EXPECT_EQ(store.get("a"), std::nullopt);
  store.set("a", "4");  // back at the end
  EXPECT_EQ(store.list_names(), (Names{"b", "", "a"}));

  auto names = store.list_names();
  names.clear();
  EXPECT_EQ(store.list_names().size(), 3u);
}

TEST(SecretStore, LoadsTheVariablesOfOnePrefixUnderTheirFullNames) {
  ::setenv("KORVEL_SECRET_TEST_TOKEN", "t1", 1);
  ::setenv("KORVEL_SECRET_TEST_", "exact", 1);
  ::setenv("korvel_secret_test_lower", "x", 1);
  SecretStore store;
  store.set("KORVEL_SECRET_TEST_TOKEN", "from set");
  store.set("kept", "k");
  store.load_from_env("KORVEL_SECRET_TEST_");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_TOKEN"), "t1");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_"), "exact");
  EXPECT_EQ(store.get("TOKEN"), std::nullopt);
  EXPECT_EQ(store.get("korvel_secret_test_lower"), std::nullopt);
  EXPECT_EQ(store.get("kept"), "k");
  EXPECT_EQ(store.get("PATH"), std::nullopt);  // only the prefix asked for

  ::setenv("KORVEL_SECRET_TEST_TOKEN", "t2", 1);
  ::setenv("KORVEL_SECRET_TEST_NEW", "n", 1);
  ::unsetenv("KORVEL_SECRET_TEST_");
  store.load_from_env("KORVEL_SECRET_TEST_");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_TOKEN"), "t2");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_NEW"), "n");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_"), "exact");  // left the environment, kept here
  store.set("KORVEL_SECRET_TEST_NEW", "later set");
  EXPECT_EQ(store.get("KORVEL_SECRET_TEST_NEW"), "later set");

  SecretStore everything;
  everything.load_from_env("");  // asked for explicitly
  EXPECT_EQ(everything.get("KORVEL_SECRET_TEST_NEW"), "n");
  EXPECT_EQ(everything.get("korvel_secret_test_lower"), "x");

  for (const char* name :
       {"KORVEL_SECRET_TEST_TOKEN", "KORVEL_SECRET_TEST_NEW", "korvel_secret_test_lower"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace korvel::plugins
