#include "korvel/runtime/knowledge/incremental.hpp"

#include "korvel/host/ids.hpp"

namespace korvel::runtime::knowledge {

std::string content_hash(std::string_view text) { return host::sha256_hex(text); }

IncrementalPlan diff_records(const RecordMap& new_records, const RecordMap& existing) {
  IncrementalPlan plan;
  for (const auto& [key, digest] : new_records) {
    const std::string* stored = existing.get(key);
    (stored != nullptr && *stored == digest ? plan.unchanged : plan.to_index).push_back(key);
  }
  for (const auto& [key, digest] : existing) {
    if (!new_records.contains(key)) plan.to_delete.push_back(key);
  }
  return plan;
}

async::Task<RecordMap> InMemoryRecordManager::do_list_keys(std::string namespace_) {
  const RecordMap* stored = store_.get(namespace_);
  co_return stored == nullptr ? RecordMap{} : *stored;
}

async::Task<void> InMemoryRecordManager::do_set_keys(std::string namespace_, RecordMap records) {
  store_.insert_or_assign(std::move(namespace_), std::move(records));
  co_return;
}

async::Task<void> InMemoryRecordManager::do_delete_namespace(std::string namespace_) {
  store_.erase(namespace_);
  co_return;
}

}  // namespace korvel::runtime::knowledge
