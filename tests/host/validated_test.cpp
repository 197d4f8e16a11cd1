#include "korvel/host/validated.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace korvel::host {
namespace validated_test {

enum class Environment { DEVELOPMENT, PRODUCTION };
BOOST_DESCRIBE_ENUM(Environment, DEVELOPMENT, PRODUCTION)

struct LoggingConfig {
  std::string level = "INFO";
  std::optional<std::string> file_path{};
  bool operator==(const LoggingConfig&) const = default;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(LoggingConfig, (), (level, file_path))

struct ProviderConfig {
  std::optional<std::string> api_key{};
  std::string model = "gpt-4";
  double timeout = 30.0;
  int max_retries = 3;
  bool operator==(const ProviderConfig&) const = default;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::drop;
  static constexpr FieldRule field_rules[] = {{.field = "timeout", .ge = 0},
                                              {.field = "max_retries", .ge = 0}};
};
BOOST_DESCRIBE_STRUCT(ProviderConfig, (), (api_key, model, timeout, max_retries))

struct ExporterConfig {
  std::string type{};
  bool enabled = true;
  bool operator==(const ExporterConfig&) const = default;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::drop;
  static constexpr FieldRule field_rules[] = {{.field = "type", .required = true}};
};
BOOST_DESCRIBE_STRUCT(ExporterConfig, (), (type, enabled))

struct AppConfig {
  std::string app_name = "korvel";
  Environment environment = Environment::DEVELOPMENT;
  int port = 8000;
  LoggingConfig logging{};
  std::map<std::string, ProviderConfig> providers{};
  std::vector<std::string> analyzers{"standard"};
  std::map<std::string, ExporterConfig> exporters{};
  Value swarm = Value::object();
  bool operator==(const AppConfig&) const = default;
  static constexpr FieldRule field_rules[] = {{.field = "port", .ge = 1, .le = 65535}};
};
BOOST_DESCRIBE_STRUCT(AppConfig, (),
                      (app_name, environment, port, logging, providers, analyzers, exporters,
                       swarm))

struct Limits {
  double ratio = 0.5;
  std::optional<int> retries{};
  bool operator==(const Limits&) const = default;
  static constexpr FieldRule field_rules[] = {{.field = "ratio", .gt = 0, .lt = 1},
                                              {.field = "retries", .ge = 0, .le = 5}};
};
BOOST_DESCRIBE_STRUCT(Limits, (), (ratio, retries))

void refuse_blank(const Value& value) {
  if (value.is_string() &&
      value.get_ref<const std::string&>().find_first_not_of(' ') == std::string::npos) {
    throw ValueError("must not be blank");
  }
}

void refuse_odd(const Value& value) {
  if (value.get<std::int64_t>() % 2 != 0) throw ValueError("must be even");
}

struct Team {
  std::string lead{};
  std::optional<std::string> deputy{};
  std::vector<std::string> members{};
  std::map<std::string, int> seats{};
  std::optional<std::vector<int>> shifts{};
  int size = 2;
  bool operator==(const Team&) const = default;
  static constexpr FieldRule field_rules[] = {
      {.field = "lead", .required = true, .check = &refuse_blank},
      {.field = "deputy", .check = &refuse_blank},
      {.field = "members", .min_items = 1},
      {.field = "seats", .min_items = 2},
      {.field = "shifts", .min_items = 1},
      {.field = "size", .ge = 1, .check = &refuse_odd},
  };
};
BOOST_DESCRIBE_STRUCT(Team, (), (lead, deputy, members, seats, shifts, size))

TEST(Validated, ElementCountsAndChecksRunOnAcceptedValuesOnly) {
  struct Case {
    Value input;
    std::vector<FieldError> errors;
  };
  const Case cases[] = {
      {{{"lead", "ann"}, {"members", {"bo"}}, {"seats", {{"a", 1}, {"b", 2}}}, {"size", 4}}, {}},
      {{{"lead", "ann"}, {"deputy", nullptr}, {"shifts", nullptr}}, {}},
      {Value::object(), {{"lead", "field required"}}},
      {{{"lead", "  "}}, {{"lead", "must not be blank"}}},
      {{{"lead", 5}}, {{"lead", "expected str, got int"}}},
      {{{"lead", "ann"}, {"deputy", ""}}, {{"deputy", "must not be blank"}}},
      {{{"lead", "ann"}, {"members", Value::array()}}, {{"members", "must have at least 1 item"}}},
      {{{"lead", "ann"}, {"members", {5}}}, {{"members[0]", "expected str, got int"}}},
      {{{"lead", "ann"}, {"seats", {{"a", 1}}}}, {{"seats", "must have at least 2 items"}}},
      {{{"lead", "ann"}, {"shifts", Value::array()}}, {{"shifts", "must have at least 1 item"}}},
      {{{"lead", "ann"}, {"size", -1}}, {{"size", "must be >= 1"}}},
      {{{"lead", "ann"}, {"size", "3"}}, {{"size", "expected int, got str"}}},
      {{{"lead", "ann"}, {"size", 3}}, {{"size", "must be even"}}},
      {{{"size", 3}, {"members", Value::array()}, {"lead", " "}},
       {{"lead", "must not be blank"},
        {"members", "must have at least 1 item"},
        {"size", "must be even"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    try {
      validate<Team>(c.input);
      EXPECT_TRUE(c.errors.empty());
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.errors(), c.errors);
    }
  }
  try {
    from_value<Team>(Value{{"lead", ""}});
    FAIL() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "lead: must not be blank");
  }
}

TEST(Validated, EmptyMapGivesEveryDefault) {
  EXPECT_EQ(validate<AppConfig>(Value::object()), AppConfig{});
  EXPECT_EQ(field_names<AppConfig>(),
            (std::vector<std::string_view>{"app_name", "environment", "port", "logging",
                                           "providers", "analyzers", "exporters", "swarm"}));
}

TEST(Validated, AcceptsDeclaredKindsAndDocumentedCoercions) {
  Value input = {
      {"environment", "production"},
      {"port", 65535},
      {"logging", {{"level", "DEBUG"}, {"colour", true}}},  // unknown key dropped in a section
      {"providers",
       {{"openai", {{"api_key", nullptr}, {"timeout", 5}}}, {"local", Value::object()}}},
      {"exporters", {{"otel", {{"type", "otlp"}}}}},
      {"swarm", {{"nested", {{"any", {1, "x"}}}}}},
  };
  AppConfig expected{.environment = Environment::PRODUCTION,
                     .port = 65535,
                     .logging = {.level = "DEBUG"},
                     .providers = {{"openai", {.timeout = 5.0}}, {"local", {}}},
                     .exporters = {{"otel", {.type = "otlp"}}},
                     .swarm = {{"nested", {{"any", {1, "x"}}}}}};
  AppConfig built = validate<AppConfig>(input);
  EXPECT_EQ(built, expected);
  EXPECT_TRUE(to_value(built).at("providers").at("openai").at("timeout").is_number_float());
  EXPECT_EQ(validate<AppConfig>(to_value(built)), built);
}

TEST(Validated, ReportsEveryFailingFieldWithItsPath) {
  Value input = {
      {"environment", "prod"},
      {"port", 0},
      {"logging", nullptr},
      {"providers",
       {{"openai", {{"timeout", -1.5}, {"max_retries", "3"}}}, {"bad", {{"model", 4}}}}},
      {"analyzers", {"standard", 5}},
      {"exporters", {{"otel", {{"enabled", 1}}}}},
      {"swarm", "x"},
      {"organization", Value::object()},
  };
  try {
    validate<AppConfig>(input);
    FAIL() << "accepted";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.errors(), (std::vector<FieldError>{
                              {"environment", "'prod' is not a valid Environment"},
                              {"port", "must be >= 1"},
                              {"logging", "expected dict, got NoneType"},
                              {"providers.openai.timeout", "must be >= 0"},
                              {"providers.openai.max_retries", "expected int, got str"},
                              {"providers.bad.model", "expected str, got int"},
                              {"analyzers[1]", "expected str, got int"},
                              {"exporters.otel.type", "field required"},
                              {"exporters.otel.enabled", "expected bool, got int"},
                              {"swarm", "expected dict, got str"},
                              {"organization", "unknown field of AppConfig"},
                          }));
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "11 validation errors for AppConfig\n  environment: 'prod' is not a valid Environment\n"
        "  port: must be >= 1\n"))
        << e.what();
    EXPECT_EQ(e.class_name(), "ValidationError");
  }
}

TEST(Validated, BoundsHoldAtTheirEdgesOnly) {
  struct Case {
    Value input;
    std::vector<FieldError> errors;
  };
  const Case cases[] = {
      {{{"ratio", 0.999}, {"retries", 0}}, {}},
      {{{"retries", 5}}, {}},
      {{{"retries", nullptr}}, {}},
      {{{"ratio", 0}}, {{"ratio", "must be > 0"}}},
      {{{"ratio", 1.0}}, {{"ratio", "must be < 1"}}},
      {{{"ratio", std::numeric_limits<double>::quiet_NaN()}},
       {{"ratio", "must be > 0"}, {"ratio", "must be < 1"}}},
      {{{"retries", 6}}, {{"retries", "must be <= 5"}}},
      {{{"retries", -1}}, {{"retries", "must be >= 0"}}},
      {Value::array(), {{"", "expected dict, got list"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    try {
      validate<Limits>(c.input);
      EXPECT_TRUE(c.errors.empty());
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.errors(), c.errors);
    }
  }
}

TEST(Validated, PlainFromValueFollowsDeclarationsUnlessTheCallSaysOtherwise) {
  Value input = {{"logging", {{"colour", true}}}};
  EXPECT_EQ(from_value<AppConfig>(input), AppConfig{});
  try {
    from_value<AppConfig>(input, UnknownKeys::refuse);
    FAIL() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "logging.colour: unknown field of LoggingConfig");
  }
}

TEST(Validated, PlainFromValueStopsAtTheFirstRuleBroken) {
  try {
    from_value<AppConfig>(Value{{"port", 70000}, {"app_name", 1}});
    FAIL() << "accepted";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "app_name: expected str, got int");
  }
  EXPECT_THROW(from_value<AppConfig>(Value{{"port", 70000}}), ValueError);
}

}  // namespace validated_test
}  // namespace korvel::host
