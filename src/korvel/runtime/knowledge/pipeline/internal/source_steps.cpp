#include "korvel/runtime/knowledge/pipeline/internal/source_steps.hpp"

#include <exception>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

using contracts::KnowledgeSource;

async::Task<void> announce(events::EventEmitter& emitter, std::string event, Value payload,
                           std::shared_ptr<logging::NamedLogger> log, std::string source_id,
                           std::string_view work) {
  try {
    co_await emitter.emit(event, std::move(payload));
  } catch (const std::exception& error) {
    Value fields = knowledge::internal::error_fields(error);
    fields["source_id"] = std::move(source_id);
    log->warning(event + " delivery failed; the " + std::string(work) + " stands",
                 std::move(fields));
  }
}

async::Task<void> mark_source_failed(const StorageRegistry& storage, std::string source_id,
                                     std::optional<std::string> tenant,
                                     std::shared_ptr<logging::NamedLogger> log) {
  try {
    std::shared_ptr<StorageProvider> metadata_store = storage.get("metadata");
    std::optional<StoredValue> stored = co_await metadata_store->get(source_id, tenant);
    if (!stored) co_return;
    auto* held = std::get_if<std::shared_ptr<const KnowledgeSource>>(&*stored);
    if (!held || !*held) co_return;
    KnowledgeSource failed = **held;
    failed.state = host::to_string(KnowledgeSourceState::FAILED);
    co_await metadata_store->store(source_id, std::make_shared<const KnowledgeSource>(failed),
                                   std::nullopt, tenant);
  } catch (const std::exception& error) {
    Value fields = knowledge::internal::error_fields(error);
    fields["source_id"] = source_id;
    log->warning("marking the source failed did not succeed", std::move(fields));
  }
}

}  // namespace korvel::runtime::knowledge::pipeline::internal
