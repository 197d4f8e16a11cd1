#include "korvel/host/map_of.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::host {
namespace {

TEST(MapOf, BuildsTheMapTheBracedFormBuilds) {
  const std::string long_text(40, 'x');
  const Value built = map_of({{"b", 1},
                              {"a", long_text},
                              {"nested", map_of({{"k", nullptr}})},
                              {"b", 2},
                              {"list", Value::array({1, "two"})}});
  const Value braced = {{"b", 1},
                        {"a", long_text},
                        {"nested", {{"k", nullptr}}},
                        {"b", 2},
                        {"list", Value::array({1, "two"})}};
  EXPECT_EQ(built, braced);  // order-sensitive: same order, and the first "b" kept
  EXPECT_EQ(built.dump(),
            R"({"b":1,"a":")" + long_text + R"(","nested":{"k":null},"list":[1,"two"]})");
  EXPECT_TRUE(map_of({}).is_object());
  EXPECT_TRUE(map_of({}).empty());
}

TEST(MapOf, RoomHoldsLaterEntriesWithoutGrowing) {
  Value map = map_of({{"a", 1}}, 2);
  const auto& stored = map.get_ref<const Value::object_t&>();
  const auto* first = stored.data();
  map["b"] = 2;
  map["c"] = "three";
  EXPECT_EQ(stored.data(), first);
  EXPECT_EQ(map, (Value{{"a", 1}, {"b", 2}, {"c", "three"}}));
}

}  // namespace
}  // namespace korvel::host
