#include "korvel/host/record.hpp"

#include "korvel/host/timestamp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace korvel::host {
namespace record_test {

enum class Role { USER, ASSISTANT };
BOOST_DESCRIBE_ENUM(Role, USER, ASSISTANT)

class Kind : public OpenEnum<Kind> {
 public:
  using OpenEnum::OpenEnum;
};

struct Part {
  std::string text{};
  double weight = 1.0;
  bool operator==(const Part&) const = default;
};
BOOST_DESCRIBE_STRUCT(Part, (), (text, weight))

struct Message {
  Role role = Role::USER;
  std::string content{};
  std::optional<std::string> name{};
  int tokens = 0;
  bool cached = false;
  std::vector<Part> parts{};
  std::map<std::string, int> counts{};
  Value metadata = Value::object();
  Kind kind{"plain"};
  std::optional<Part> lead{};
  bool operator==(const Message&) const = default;
};
BOOST_DESCRIBE_STRUCT(Message, (),
                      (role, content, name, tokens, cached, parts, counts, metadata, kind, lead))

// A member named after a C++ keyword, and a timestamp field.
struct Signal {
  double concept_ = 0.0;
  Timestamp at{};
  bool operator==(const Signal&) const = default;
};
BOOST_DESCRIBE_STRUCT(Signal, (), (concept_, at))

struct Tagged : Part {
  std::uint8_t level = 0;
  bool operator==(const Tagged&) const = default;
};
BOOST_DESCRIBE_STRUCT(Tagged, (Part), (level))

struct Service {
  virtual ~Service() = default;
};
struct EchoService : Service {};
struct Holder {
  std::shared_ptr<Service> service{};
  std::shared_ptr<Part> part{};
};
BOOST_DESCRIBE_STRUCT(Holder, (), (service, part))

using korvel::host::operators::operator<<;

Message sample() {
  return {.role = Role::ASSISTANT,
          .content = "it's",
          .tokens = 3,
          .cached = true,
          .parts = {{.text = "a\nb", .weight = 1e-05}, {.text = "c"}},
          .counts = {{"x", 1}},
          .metadata = {{"k", nullptr}, {"f", 2.0}},
          .kind = Kind("rich"),
          .lead = Part{.text = "p", .weight = 1e16}};
}

TEST(Record, DisplayFormShowsEveryFieldInReprForm) {
  EXPECT_EQ(record_repr(sample()),
            "Message(role=<Role.ASSISTANT: 'assistant'>, content=\"it's\", name=None, tokens=3, "
            "cached=True, parts=[Part(text='a\\nb', weight=1e-05), Part(text='c', weight=1.0)], "
            "counts={'x': 1}, metadata={'k': None, 'f': 2.0}, kind='rich', "
            "lead=Part(text='p', weight=1e+16))");
  EXPECT_EQ(record_repr(Tagged{{.text = "t"}, 2}), "Tagged(text='t', weight=1.0, level=2)");
  Holder holder{.service = std::make_shared<EchoService>()};
  EXPECT_EQ(record_repr(holder), "Holder(service=<EchoService object>, part=None)");
  EXPECT_EQ(fmt::format("{}", Part{.text = "x"}), "Part(text='x', weight=1.0)");
  std::ostringstream out;
  out << Part{.text = "y"};
  EXPECT_EQ(out.str(), "Part(text='y', weight=1.0)");
}

TEST(Record, ValueFormKeepsFieldOrderAndRoundTrips) {
  Value value = to_value(sample());
  EXPECT_EQ(value.dump(),
            R"({"role":"assistant","content":"it's","name":null,"tokens":3,"cached":true,)"
            R"("parts":[{"text":"a\nb","weight":1e-05},{"text":"c","weight":1.0}],)"
            R"("counts":{"x":1},"metadata":{"k":null,"f":2.0},"kind":"rich",)"
            R"("lead":{"text":"p","weight":1e+16}})");
  EXPECT_EQ(from_value<Message>(value), sample());
  EXPECT_EQ(from_value<Tagged>(to_value(Tagged{{.text = "t"}, 2})), (Tagged{{.text = "t"}, 2}));
}

TEST(Record, AbsentFieldsKeepDefaultsAndIntegersFillFloats) {
  Message built = from_value<Message>(Value{{"content", "hi"}, {"parts", {{{"weight", 2}}}}});
  EXPECT_EQ(built, (Message{.content = "hi", .parts = {{.weight = 2.0}}}));
}

TEST(Record, UnknownKeysAreRefusedOrDroppedAtEveryDepth) {
  Value input = {{"content", "hi"}, {"parts", {{{"text", "a"}, {"extra", 1}}}}};
  try {
    from_value<Message>(input);
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "parts[0].extra: unknown field of Part");
  }
  EXPECT_EQ(from_value<Message>(input, UnknownKeys::drop),
            (Message{.content = "hi", .parts = {{.text = "a"}}}));
}

TEST(Record, RecordEqualComparesValueMapsAsDictsAtAnyDepth) {
  struct Case {
    Message a, b;
    bool equal;
  };
  const Value ab = {{"a", 1}, {"b", 2}};
  const Value ba = {{"b", 2.0}, {"a", 1}};
  const Case cases[] = {
      {{.metadata = ab}, {.metadata = ba}, true},
      {{.metadata = ab}, {.metadata = {{"a", 1}}}, false},
      {{.parts = {{.text = "x"}}, .metadata = ab},
       {.parts = {{.text = "y"}}, .metadata = ba},
       false},
      {{.counts = {{"x", 1}, {"y", 2}}}, {.counts = {{"y", 2}, {"x", 1}}}, true},
      {{.lead = Part{}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(record_repr(c.a));
    EXPECT_EQ(record_equal(c.a, c.b), c.equal);
    EXPECT_EQ(record_equal(c.b, c.a), c.equal);
  }
}

TEST(Record, MismatchesNameTheFailingField) {
  struct Case {
    Value input;
    bool type_error;
    std::string message;
  };
  const Case cases[] = {
      {{{"tokens", "3"}}, true, "tokens: expected int, got str"},
      {{{"tokens", 2.0}}, true, "tokens: expected int, got float"},
      {{{"cached", 1}}, true, "cached: expected bool, got int"},
      {{{"parts", {{{"weight", true}}}}}, true, "parts[0].weight: expected float, got bool"},
      {{{"content", nullptr}}, true, "content: expected str, got NoneType"},
      {{{"lead", "x"}}, true, "lead: expected dict, got str"},
      {{{"counts", {{"a", 1}, {"b", "2"}}}}, true, "counts.b: expected int, got str"},
      {{{"metadata", "x"}}, true, "metadata: expected dict, got str"},
      {{{"metadata", nullptr}}, true, "metadata: expected dict, got NoneType"},
      {{{"metadata", {1, 2}}}, true, "metadata: expected dict, got list"},
      {{{"role", "admin"}}, false, "role: 'admin' is not a valid Role"},
      {{{"tokens", 3000000000}},
       false,
       "tokens: 3000000000 is out of range (-2147483648 to "
       "2147483647)"},
      {Value::array(), true, "expected dict, got list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      from_value<Message>(c.input);
      ADD_FAILURE() << "accepted";
    } catch (const TypeError& e) {
      EXPECT_TRUE(c.type_error);
      EXPECT_EQ(e.message(), c.message);
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.type_error);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(from_value<Tagged>(Value{{"level", -1}}), ValueError);
  EXPECT_THROW(from_value<Tagged>(Value{{"level", 256}}), ValueError);
}

TEST(Record, KeywordMembersDropTheirUnderscoreAndTimestampsUseIsoText) {
  const Signal signal{.concept_ = 0.5, .at = Timestamp::utc(2024, 5, 1, 12, 0, 0, 250000)};
  const Value value = to_value(signal);
  EXPECT_EQ(value, Value::parse(R"({"concept": 0.5, "at": "2024-05-01T12:00:00.250000+00:00"})"));
  EXPECT_EQ(from_value<Signal>(value), signal);
  EXPECT_EQ(record_repr(signal),
            "Signal(concept=0.5, at=datetime.datetime(2024, 5, 1, 12, 0, 0, 250000, "
            "tzinfo=datetime.timezone.utc))");
  EXPECT_EQ(field_names<Signal>(), (std::vector<std::string_view>{"concept", "at"}));
  EXPECT_THROW(from_value<Signal>(Value::parse(R"({"at": "yesterday"})")), ValueError);
}

}  // namespace record_test
}  // namespace korvel::host
