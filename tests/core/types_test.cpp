#include "korvel/core/types.hpp"

#include <gtest/gtest.h>

#include <concepts>

namespace korvel::core {
namespace {

static_assert(!std::equality_comparable_with<Request, Response>);

TEST(CoreRecords, MapDefaultsAreFreshPerInstance) {
  Message a{.role = "user", .content = "hi"};
  Message b{.role = "user", .content = "hi"};
  a.metadata["k"] = 1;
  EXPECT_TRUE(b.metadata.is_object() && b.metadata.empty());

  ToolCall call{.id = "c1", .name = "search"};
  Request request{.id = "r1"};
  Response response{.id = "r1"};
  call.arguments["q"] = "x";
  request.metadata["k"] = 1;
  EXPECT_TRUE(ToolCall{}.arguments.empty());
  EXPECT_TRUE(Request{}.metadata.empty());
  EXPECT_TRUE(response.metadata.is_object() && response.metadata.empty());
}

TEST(CoreRecords, EqualityIsFieldByField) {
  Message a{.role = "user", .content = "hi", .metadata = {{"k", 1}}};
  Message b = a;
  EXPECT_EQ(a, b);
  b.metadata["k"] = 2;
  EXPECT_NE(a, b);
  b = a;
  b.role = "assistant";  // fields stay writable and reassignment counts
  EXPECT_NE(a, b);
}

TEST(CoreRecords, EqualityComparesValueMapsAsDicts) {
  const Value ab = {{"a", 1}, {"b", {{"x", 2}, {"y", 3}}}};
  const Value ba = {{"b", {{"y", 3}, {"x", 2.0}}}, {"a", 1.0}};
  EXPECT_EQ((Message{.metadata = ab}), (Message{.metadata = ba}));
  EXPECT_EQ((Request{.data = ab}), (Request{.data = ba}));
  EXPECT_EQ((Response{.data = Value::array({ab})}), (Response{.data = Value::array({ba})}));
  EXPECT_EQ((ToolCall{.arguments = ab}), (ToolCall{.arguments = ba}));
  EXPECT_NE((Message{.metadata = ab}), (Message{.metadata = {{"a", 1}}}));
  EXPECT_NE((Result{.value = true}), (Result{.value = 1}));  // bool is never a number
}

TEST(CoreRecords, TextFormListsEveryFieldInOrder) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {record_repr(Message{.role = "user", .content = "it's"}),
       "Message(role='user', content=\"it's\", metadata={})"},
      {record_repr(ToolCall{.id = "c1", .name = "search", .arguments = {{"q", "x"}}}),
       "ToolCall(id='c1', name='search', arguments={'q': 'x'})"},
      {record_repr(ToolResult{.call_id = "c1"}),
       "ToolResult(call_id='c1', content=None, error=None)"},
      {record_repr(Request{.id = "r1", .data = 1.0}), "Request(id='r1', data=1.0, metadata={})"},
      {record_repr(Response{.id = "r1"}), "Response(id='r1', data=None, metadata={})"},
      {record_repr(Result::fail("boom")), "Result(success=False, value=None, error='boom')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(CoreRecords, ResultFactoriesAndUncheckedConstruction) {
  EXPECT_EQ(Result::ok(), (Result{.success = true}));
  Result zero = Result::ok(0);
  EXPECT_TRUE(zero.success);
  EXPECT_EQ(zero.value, Value(0));
  EXPECT_FALSE(zero.error);
  EXPECT_EQ(Result::fail("boom"), (Result{.success = false, .error = "boom"}));

  Result odd{.success = true, .error = "kept"};  // construction accepts inconsistent fields
  EXPECT_TRUE(odd.success);
  EXPECT_EQ(odd.error, "kept");
}

}  // namespace
}  // namespace korvel::core
