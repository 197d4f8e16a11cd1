#include "korvel/runtime/knowledge/registries.hpp"

#include <utility>

#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {

const KnowledgeRegistry::Bucket& KnowledgeRegistry::bucket(
    const std::optional<std::string>& tenant) const {
  static const Bucket empty;
  const Bucket* found = buckets_.get(resolve_tenant(tenant));
  return found ? *found : empty;
}

void KnowledgeRegistry::register_(contracts::KnowledgeSource source,
                                  const std::optional<std::string>& tenant) {
  Bucket& bucket = buckets_[resolve_tenant(tenant)];
  std::string id = source.id;
  bucket.insert_or_assign(std::move(id), std::move(source));
}

std::optional<contracts::KnowledgeSource> KnowledgeRegistry::get(
    const std::string& source_id, const std::optional<std::string>& tenant) const {
  const auto* source = bucket(tenant).get(source_id);
  if (!source) return std::nullopt;
  return *source;
}

std::vector<contracts::KnowledgeSource> KnowledgeRegistry::list_sources(
    const std::optional<std::string>& tenant) const {
  std::vector<contracts::KnowledgeSource> sources;
  for (const auto& [id, source] : bucket(tenant)) sources.push_back(source);
  return sources;
}

bool KnowledgeRegistry::delete_(const std::string& source_id,
                                const std::optional<std::string>& tenant) {
  Bucket* bucket = buckets_.get(resolve_tenant(tenant));
  return bucket != nullptr && bucket->erase(source_id);
}

bool KnowledgeRegistry::has_namespace(const std::optional<std::string>& tenant) const {
  return buckets_.contains(resolve_tenant(tenant));
}

}  // namespace korvel::runtime::knowledge
