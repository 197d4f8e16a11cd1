// Memory through the engine: a host writes `memory:` in its configuration and gets a working
// `memory.runtime`, with records that outlive the engine.
//
// The program writes its YAML into a new temporary folder (an SQLite file there, PII masking on,
// a record quota), starts an engine on it, stores and searches for two tenants, and shows that
// neither sees the other's records. A second engine on the same file then finds them again.
// With MEMORY_ENGINE_DSN set (a PostgreSQL connection string) it runs on PostgreSQL instead; the
// DSN is set in code, so it never sits in a file.
#include <fmt/format.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/config/loader.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/runtime/runtime.hpp"

namespace {

using korvel::memory::MemoryRecord;
using korvel::memory::MemoryRuntime;
using korvel::memory::TenantContext;

const TenantContext ACME{.tenant_id = "acme", .user_id = "ada"};
const TenantContext GLOBEX{.tenant_id = "globex", .user_id = "hank"};

std::shared_ptr<MemoryRuntime> runtime_of(korvel::core::Engine& engine) {
  return engine.container().get<MemoryRuntime>("memory.runtime");
}

void store(MemoryRuntime& runtime, const TenantContext& who, std::string id, std::string text) {
  // Memory times are naive UTC wall-clock times.
  const auto now = korvel::memory::memory_now();
  auto result = korvel::async::run(runtime.store(
      std::make_shared<MemoryRecord>(MemoryRecord{.id = std::move(id),
                                                  .content = std::move(text),
                                                  .tenant = who.tenant_id,
                                                  .created_at = now,
                                                  .updated_at = now,
                                                  .user_id = who.user_id.value_or("")}),
      who));
  if (!result.success) throw std::runtime_error("store failed: " + result.error.value_or(""));
  fmt::print("  {} stored {}: {}\n", who.tenant_id, result.record()->id, result.record()->content);
}

std::vector<std::string> search(MemoryRuntime& runtime, const TenantContext& who,
                                std::string text) {
  auto result = korvel::async::run(
      runtime.search(korvel::memory::MemorySearchQuery::make({.text = std::move(text)}), who));
  if (!result.success) throw std::runtime_error("search failed: " + result.error.value_or(""));
  std::vector<std::string> ids;
  for (const auto& item : result.page()->items) ids.push_back(item.id);
  return ids;
}

int count_foreign(const std::vector<std::string>& ids, std::string_view own_prefix) {
  int foreign = 0;
  for (const auto& id : ids) foreign += id.rfind(own_prefix, 0) == 0 ? 0 : 1;
  return foreign;
}

korvel::core::EngineOptions engine_options(const std::filesystem::path& yaml, const char* dsn) {
  if (!dsn) return {.config_path = yaml.string()};
  auto config =
      std::make_shared<korvel::config::Config>(korvel::config::ConfigLoader(yaml.string()).load());
  config->memory.url = dsn;
  return {.config = config};
}

}  // namespace

int main() {
  const char* dsn = std::getenv("MEMORY_ENGINE_DSN");
  if (dsn && !*dsn) dsn = nullptr;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korvel-memory-engine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto yaml = dir / "korvel.yaml";
  std::ofstream(yaml) << "logging:\n  level: WARNING\nmemory:\n"
                      << (dsn ? "  backend: postgres\n"
                              : "  backend: sqlite\n  url: " + (dir / "memory.db").string() + "\n")
                      << "  options:\n    pii: true\n    quota_max_records: 1000\n";
  int status = 0;
  try {
    fmt::print("memory on {}\n", dsn ? "PostgreSQL" : "SQLite in " + dir.string());
    {
      korvel::core::Engine engine(engine_options(yaml, dsn));
      auto runtime = runtime_of(engine);
      store(*runtime, ACME, "acme-1", "Ada prefers green tea; reach her at ada@example.org");
      store(*runtime, GLOBEX, "globex-1", "Hank drinks green tea before meetings");
      const auto acme = search(*runtime, ACME, "green tea");
      const auto globex = search(*runtime, GLOBEX, "green tea");
      fmt::print("  acme finds {}, globex finds {}\n", fmt::join(acme, ", "),
                 fmt::join(globex, ", "));
      const int foreign = count_foreign(acme, "acme-") + count_foreign(globex, "globex-");
      fmt::print("cross-tenant hits: {}\n", foreign);
      if (foreign != 0 || acme.empty() || globex.empty()) status = 1;
      engine.container().get<korvel::memory::backend::MemoryBackend>("memory.backend")->close();
    }
    korvel::core::Engine reopened(engine_options(yaml, dsn));
    const auto again = search(*runtime_of(reopened), ACME, "tea");
    fmt::print("a second engine finds for acme: {}\n", fmt::join(again, ", "));
    if (again.empty()) status = 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "error: {}\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
