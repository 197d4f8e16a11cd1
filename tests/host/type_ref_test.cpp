#include "korvel/host/type_ref.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <unordered_set>

namespace korvel::host {
namespace {

struct Plain {};
template <class T>
struct Box {};
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
struct Renamed {};
template <class T>
struct Outer {
  struct Nested {};
};

TypeRef local_class_of(const std::string&) {
  struct InFunction {};
  return type_ref<InFunction>();
}

const bool renamed = register_type_name(typeid(Renamed), "PublicName");

TEST(TypeRef, BareNameDropsNamespacesAndTemplateArguments) {
  struct Local {};
  const struct {
    TypeRef ref;
    std::string_view name;
  } cases[] = {
      {type_ref<Plain>(), "Plain"},
      {type_ref<Box<std::string>>(), "Box"},
      {type_ref<Box<Outer<int>::Nested>>(), "Box"},
      {type_ref<Outer<int>::Nested>(), "Nested"},
      {type_ref<Outer<std::pair<int, int>>::Nested>(), "Nested"},
      {type_ref<Local>(), "Local"},
      {local_class_of(""), "InFunction"},
      {type_ref<std::string>(), "basic_string"},
      {type_ref<int>(), "int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ref.name(), c.name);
  }
}

TEST(TypeRef, RegisteredNameWinsAndCannotChangeLater) {
  EXPECT_TRUE(renamed);
  EXPECT_EQ(type_ref<Renamed>().name(), "PublicName");
  EXPECT_FALSE(register_type_name(typeid(Renamed), "Other"));
  EXPECT_TRUE(register_type_name(typeid(Renamed), "PublicName"));
  EXPECT_EQ(type_ref<Renamed>().name(), "PublicName");
}

TEST(TypeRef, ComparesHashesAndPrintsByType) {
  std::unordered_set<TypeRef> refs{type_ref<Plain>(), type_ref<const Plain&>(),
                                   type_ref<Box<int>>(), type_ref<Box<long>>()};
  EXPECT_EQ(refs.size(), 3u);  // cv-qualifiers and references are ignored; Box<int> != Box<long>
  EXPECT_EQ(type_ref<Box<int>>().name(), type_ref<Box<long>>().name());

  std::unique_ptr<Base> object = std::make_unique<Derived>();
  EXPECT_EQ(type_ref_of(*object), type_ref<Derived>());
  EXPECT_NE(type_ref_of(*object), type_ref<Base>());

  std::ostringstream out;
  out << type_ref<Derived>();
  EXPECT_EQ(out.str(), "Derived");
  EXPECT_EQ(fmt::format("<{}>", type_ref<Plain>()), "<Plain>");
}

}  // namespace
}  // namespace korvel::host
