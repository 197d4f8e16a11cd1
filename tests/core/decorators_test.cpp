#include "korvel/core/decorators.hpp"

#include <gtest/gtest.h>

namespace korvel::core {
namespace {

struct Database {};
struct SqliteDatabase {};
struct MemoryDatabase {};
struct AuditPlugin {};
struct AuditSettings {};
struct TimingMiddleware {};

using Handler = std::function<void(const Value&)>;

struct StaticallyMarked {};
KORVEL_MARK(korvel::core::provides(type_ref<Database>(), "transient"), type_ref<StaticallyMarked>())

// Read while the program loads, right after the mark: a test of another file that resets the
// stores may run first when the whole binary runs in one process.
const auto marked_at_load = get_service_metadata(type_ref<StaticallyMarked>());

TEST(DecoratorMarks, StaticMarkIsRecordedWhenTheProgramLoads) {
  ASSERT_NE(marked_at_load, nullptr);
  EXPECT_EQ(marked_at_load->lifetime, "transient");
}

// Markers write process-wide stores: every test starts and ends with them empty.
class Decorators : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

TEST_F(Decorators, ProvidesRecordsTheServiceAndReturnsTheClass) {
  EXPECT_EQ(provides(type_ref<Database>())(type_ref<SqliteDatabase>()), type_ref<SqliteDatabase>());
  provides(type_ref<Database>(), "transient")(type_ref<MemoryDatabase>());
  provides(type_ref<Database>(), "scoped")(type_ref<SqliteDatabase>());  // replaces in place

  auto record = get_service_metadata(type_ref<SqliteDatabase>());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->service_type, type_ref<Database>());
  EXPECT_EQ(record->lifetime, "scoped");
  EXPECT_EQ(record->implementation, type_ref<SqliteDatabase>());
  EXPECT_EQ(get_all_services().keys(),
            (std::vector{type_ref<SqliteDatabase>(), type_ref<MemoryDatabase>()}));
}

TEST_F(Decorators, InvalidLifetimeFailsOnlyWhenTheMarkerIsApplied) {
  ServiceMarker marker = provides(type_ref<Database>(), "Singleton");
  try {
    marker(type_ref<SqliteDatabase>());
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid lifetime 'Singleton'. Must be one of ('singleton', 'scoped', "
                 "'transient')");
  }
  try {
    provides(type_ref<Database>(), "it's")(type_ref<SqliteDatabase>());
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid lifetime 'it's'. Must be one of ('singleton', 'scoped', 'transient')");
  }
  EXPECT_EQ(get_service_metadata(type_ref<SqliteDatabase>()), nullptr);
}

TEST_F(Decorators, ListingsAreCopiesHoldingTheStoredRecords) {
  provides(type_ref<Database>())(type_ref<SqliteDatabase>());
  auto services = get_all_services();
  services.at(type_ref<SqliteDatabase>())->lifetime = "transient";
  services.clear();
  EXPECT_EQ(get_all_services().size(), 1u);
  EXPECT_EQ(get_service_metadata(type_ref<SqliteDatabase>())->lifetime, "transient");

  reset();
  EXPECT_EQ(services.size(), 0u);
  EXPECT_EQ(get_all_services().size(), 0u);
}

TEST_F(Decorators, PluginAndPluginConfigShareOneRecordPerClass) {
  EXPECT_EQ(plugin(type_ref<AuditPlugin>()), type_ref<AuditPlugin>());
  auto plain = get_plugin_metadata(type_ref<AuditPlugin>());
  EXPECT_EQ(plain->name, "AuditPlugin");
  EXPECT_FALSE(plain->is_config);
  EXPECT_FALSE(plain->schema);

  struct Case {
    Value defaults;
    Value stored;
  };
  const Case cases[] = {
      {nullptr, Value::object()},
      {Value::object(), Value::object()},
      {{{"level", "info"}}, {{"level", "info"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaults.dump());
    pluginconfig(type_ref<AuditSettings>(), c.defaults)(type_ref<AuditPlugin>());
    auto record = get_plugin_metadata(type_ref<AuditPlugin>());
    EXPECT_EQ(record->name, "AuditPlugin");
    EXPECT_TRUE(record->is_config);
    EXPECT_EQ(record->schema, type_ref<AuditSettings>());
    EXPECT_EQ(record->defaults, c.stored);
  }
  EXPECT_EQ(get_all_plugins().size(), 1u);
}

TEST_F(Decorators, FunctionsAreKeyedByIdentity) {
  auto f = std::make_shared<Handler>([](const Value&) {});
  auto g = std::make_shared<Handler>([](const Value&) {});
  EXPECT_EQ(onevent("engine.started")(f), f);
  onevent("engine.started")(g);
  onevent("engine.stopped")(f);
  auto handlers = get_event_handlers();
  EXPECT_EQ(handlers.keys(), (std::vector<std::string>{"engine.started", "engine.stopped"}));
  EXPECT_EQ(handlers.at("engine.started").get<Handler>(), g);
  EXPECT_EQ(handlers.at("engine.started").get<int>(), nullptr);

  EXPECT_EQ(command("sync")(f), f);
  command("sync-all")(f);
  command("sync")(g);
  EXPECT_EQ(get_command_metadata(f)->name, "sync-all");
  EXPECT_EQ(get_command_metadata(g)->name, "sync");
  EXPECT_EQ(get_command_metadata(std::make_shared<Handler>(*f)), nullptr);
  EXPECT_EQ(get_all_commands().keys(), (std::vector<FunctionRef>{f, g}));
}

TEST_F(Decorators, MiddlewareKeepsTheLastNameAndUnmarkedGivesNull) {
  EXPECT_EQ(middleware("timing")(type_ref<TimingMiddleware>()), type_ref<TimingMiddleware>());
  middleware("timer")(type_ref<TimingMiddleware>());
  EXPECT_EQ(get_middleware_metadata(type_ref<TimingMiddleware>())->name, "timer");
  EXPECT_EQ(get_middleware_metadata(type_ref<Database>()), nullptr);
  EXPECT_EQ(get_plugin_metadata(type_ref<Database>()), nullptr);
  EXPECT_EQ(get_all_middleware().size(), 1u);
}

}  // namespace
}  // namespace korvel::core
