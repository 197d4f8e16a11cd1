#include "korvel/memory/backend/factory.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/registry.hpp"

namespace korvel::memory::backend {
namespace {

// A backend class of a host's own, taking one option "url".
class HostBackend : public InMemoryBackend {
 public:
  explicit HostBackend(std::string url) : url(std::move(url)) {}
  std::string_view class_name() const noexcept override { return "HostBackend"; }
  std::string url;
};

KORVEL_MODULE("tests.memory.backends") {
  register_backend_class("tests.memory.backends", "HostBackend", host::type_ref<HostBackend>(),
                         [](const Value& options) {
                           check_option_names(options, "HostBackend", {"url"});
                           return std::make_shared<HostBackend>(options.value("url", ""));
                         });
  // Registered, but not as a backend class.
  host::register_class("tests.memory.backends", "NotABackend", host::type_ref<int>(), 42);
}

std::string code_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::MemoryOperationError& e) {
    return e.code();
  }
  return "no error";
}

TEST(BackendFactory, BuildsBuiltinsAndPassesTheUrlToTheirOption) {
  EXPECT_NE(dynamic_cast<InMemoryBackend*>(create_backend("memory", "ignored").get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLiteBackend*>(create_backend("sqlite", ":memory:").get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLiteBackend*>(
                create_backend("sqlite", "/no/such/dir", Value{{"path", ":memory:"}}).get()),
            nullptr);
  auto host_backend = create_backend("tests.memory.backends:HostBackend", "http://x");
  EXPECT_EQ(dynamic_cast<HostBackend&>(*host_backend).url, "http://x");
  EXPECT_NE(create_backend("tests.memory.backends.HostBackend"), nullptr);
  auto postgres = create_backend("postgres", "host=127.0.0.1 dbname=x", Value{{"vector_size", 3}});
  ASSERT_NE(dynamic_cast<PostgresBackend*>(postgres.get()), nullptr);
  EXPECT_EQ(dynamic_cast<PostgresBackend&>(*postgres).options().vector_size, 3);
}

TEST(BackendFactory, RefusalCodes) {
  struct Case {
    const char* spec;
    Value options;
    const char* code;
  };
  const Case cases[] = {
      {"nope", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"SQLite", {}, "MEMORY_BACKEND_UNKNOWN"},
      {".", {}, "MEMORY_BACKEND_UNKNOWN"},
      {":HostBackend", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"tests.memory.backends:", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"tests.memory.backends:Host.Backend", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"tests.memory.missing:HostBackend", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"tests.memory.backends:Missing", {}, "MEMORY_BACKEND_UNKNOWN"},
      {"tests.memory.backends:NotABackend", {}, "MEMORY_BACKEND_INVALID"},
      {"memory", {{"size", 1}}, "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"sqlite", {{"max_cached_vectors", "many"}}, "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"postgres", {{"pool_size", 1}}, "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"postgres", {{"dsn", "x"}, {"enable_pgvector", "yes"}}, "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"tests.memory.backends:HostBackend", {{"port", 1}}, "MEMORY_BACKEND_INVALID_OPTIONS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(code_of([&] { create_backend(c.spec, std::nullopt, c.options); }), c.code);
  }
}

TEST(BackendFactory, MessagesNameWhatWentWrong) {
  try {
    create_backend("nope");
    FAIL();
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("builtin backends (memory, postgres, qdrant, redis, "
                                         "sqlite)"),
              std::string::npos);
    EXPECT_EQ(e.details()["builtins"].size(), 5u);
  }
  try {
    create_backend("memory", "u", Value{{"b", 1}, {"a", 2}});
    FAIL();
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("constructor rejected kwargs: a, b")) << e.what();
    EXPECT_EQ(e.details()["kwargs_keys"], (Value{"a", "b"}));
  }
  try {
    create_backend("tests.memory.backends:NotABackend");
    FAIL();
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(std::string(TWIN_ABC_HINT)));
  }
}

TEST(MemoryRegistry, NamesResolveAfterBuiltinsAndBeforeClassPaths) {
  MemoryRegistry registry;
  int built = 0;
  auto counting = [&built](const Value&) -> std::shared_ptr<MemoryBackend> {
    ++built;
    return std::make_shared<InMemoryBackend>();
  };
  registry.register_("disk", {.name = "host.Disk", .factory = counting});
  registry.register_("sqlite", {.name = "host.Shadow", .factory = counting});
  create_backend("disk", std::nullopt, Value(), &registry);
  EXPECT_NE(dynamic_cast<SQLiteBackend*>(
                create_backend("sqlite", std::nullopt, Value(), &registry).get()),
            nullptr);
  EXPECT_EQ(built, 1);
  try {
    registry.get("ghost");
    FAIL();
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_EQ(e.code(), "MEMORY_NOT_FOUND");
    EXPECT_STREQ(e.what(), "Memory backend 'ghost' not found");
    EXPECT_EQ(e.details(), (Value{{"name", "ghost"}}));
  }
}

}  // namespace
}  // namespace korvel::memory::backend
