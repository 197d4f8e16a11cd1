#include "korvel/swarm/security/in_memory.hpp"

#include <algorithm>

#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/tenancy.hpp"

namespace korvel::swarm::security {

using interfaces::Tenant;

namespace {

const std::shared_ptr<logging::NamedLogger>& audit_logger() {
  static const auto logger = logging::get_named_logger("korvel.swarm.security.in_memory");
  return logger;
}

template <class Map>
const typename Map::mapped_type* find_entry(const host::TextHashMap<Map>& by_namespace,
                                            const Tenant& tenant,
                                            const std::string& organization_id) {
  auto space = by_namespace.find(resolve_tenant(tenant));
  if (space == by_namespace.end()) return nullptr;
  auto entry = space->second.find(organization_id);
  return entry == space->second.end() ? nullptr : &entry->second;
}

}  // namespace

bool matches(std::string_view pattern, std::string_view resource) {
  if (!pattern.empty() && pattern.back() == '*') {
    return resource.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  return pattern == resource;
}

InMemorySecurityManager::InMemorySecurityManager(SecurityOptions options)
    : strict_(options.strict),
      max_audit_entries_(options.max_audit_entries.value_or(0)),
      max_namespaces_(options.max_namespaces.value_or(0)) {}

bool InMemorySecurityManager::permitted(const std::string& organization_id,
                                        const std::string& permission, const Tenant& tenant) const {
  const auto* granted = find_entry(permissions_, tenant, organization_id);
  if (!granted) return !strict_;
  return granted->contains(permission);
}

bool InMemorySecurityManager::accessible(const std::string& organization_id,
                                         const std::string& resource, const Tenant& tenant) const {
  const auto* patterns = find_entry(resources_, tenant, organization_id);
  if (!patterns) return !strict_;
  return std::any_of(patterns->begin(), patterns->end(),
                     [&](const std::string& pattern) { return matches(pattern, resource); });
}

async::Task<bool> InMemorySecurityManager::do_check_permission(std::string organization_id,
                                                               std::string permission,
                                                               Tenant tenant) {
  bool allowed = permitted(organization_id, permission, tenant);
  co_await audit_log("check_permission", std::move(organization_id), std::move(permission),
                     Value{{"allowed", allowed}}, std::move(tenant));
  co_return allowed;
}

async::Task<bool> InMemorySecurityManager::do_validate_access(std::string organization_id,
                                                              std::string resource, Tenant tenant) {
  bool allowed = accessible(organization_id, resource, tenant);
  co_await audit_log("validate_access", std::move(organization_id), std::move(resource),
                     Value{{"allowed", allowed}}, std::move(tenant));
  co_return allowed;
}

async::Task<void> InMemorySecurityManager::do_audit_log(std::string event_type, std::string actor,
                                                        std::string target, Value details,
                                                        Tenant tenant) {
  record(AuditEntry{.event_type = std::move(event_type),
                    .actor = std::move(actor),
                    .target = std::move(target),
                    .details = std::move(details)},
         tenant);
  co_return;
}

void InMemorySecurityManager::record(AuditEntry entry, const Tenant& tenant) {
  std::string name = resolve_tenant(tenant);
  Log& log = open_log(name);
  log.push_back(std::move(entry));
  evict(name, log);
}

InMemorySecurityManager::Log& InMemorySecurityManager::open_log(const std::string& name) {
  std::int64_t cap = namespace_cap();
  if (Log* existing = audit_logs_.get(name)) {
    if (cap == 0) return *existing;
    // Keep the map ordered from least to most recently written, so the next to drop is first.
    Log moved = std::move(*existing);
    audit_logs_.erase(name);
    return audit_logs_.try_emplace(name, std::move(moved)).first.value();
  }
  while (cap != 0 && !audit_logs_.empty() && static_cast<std::int64_t>(audit_logs_.size()) >= cap) {
    drop_oldest_namespace();
  }
  return audit_logs_.try_emplace(name).first.value();
}

void InMemorySecurityManager::drop_oldest_namespace() {
  auto oldest = audit_logs_.begin();
  std::string name = oldest->first;
  auto lost = static_cast<std::int64_t>(oldest->second.size());
  audit_logs_.erase(oldest);
  audit_dropped_by_ns_[name] += lost;
  overflow_warned_.erase(name);
  ++namespaces_dropped_;
  audit_logger()->warning(host::percent_format(
      "swarm audit log reached max_namespaces=%d; the whole log for namespace %r (%d entries) "
      "was dropped to make room and is unrecoverable. Read it more often, or raise "
      "max_namespaces in the swarm config",
      {max_namespaces_, name, lost}));
}

void InMemorySecurityManager::evict(const std::string& name, Log& log) {
  if (max_audit_entries_ <= 0) return;
  if (static_cast<std::int64_t>(log.size()) <= max_audit_entries_) return;
  std::int64_t& dropped = audit_dropped_by_ns_[name];
  while (static_cast<std::int64_t>(log.size()) > max_audit_entries_) {
    log.pop_front();
    ++dropped;
  }
  if (overflow_warned_.insert(name).second) {
    audit_logger()->warning(host::percent_format(
        "swarm audit log for namespace %r reached max_audit_entries=%d; the oldest entries are "
        "being evicted and are unrecoverable. Read them more often, or raise max_audit_entries "
        "in the swarm config",
        {name, max_audit_entries_}));
  }
}

void InMemorySecurityManager::do_grant(const std::string& organization_id,
                                       const std::string& permission, const Tenant& tenant) {
  permissions_[resolve_tenant(tenant)][organization_id].insert(permission);
}

void InMemorySecurityManager::do_grant_resource(const std::string& organization_id,
                                                const std::string& pattern, const Tenant& tenant) {
  resources_[resolve_tenant(tenant)][organization_id].push_back(pattern);
}

std::vector<std::string> InMemorySecurityManager::do_resource_patterns(
    const std::string& organization_id, const Tenant& tenant) const {
  const auto* patterns = find_entry(resources_, tenant, organization_id);
  return patterns ? *patterns : std::vector<std::string>{};
}

std::vector<AuditEntry> InMemorySecurityManager::do_audit_entries(std::int64_t offset,
                                                                  std::optional<std::int64_t> limit,
                                                                  const Tenant& tenant) const {
  std::vector<AuditEntry> out;
  const Log* log = audit_logs_.get(resolve_tenant(tenant));
  if (!log) return out;
  auto size = static_cast<std::int64_t>(log->size());
  std::int64_t first = std::clamp<std::int64_t>(offset, 0, size);
  std::int64_t last = limit ? std::min(size, first + std::max<std::int64_t>(*limit, 0)) : size;
  for (std::int64_t i = first; i < last; ++i) out.push_back((*log)[static_cast<std::size_t>(i)]);
  return out;
}

std::int64_t InMemorySecurityManager::audit_retained_for(const Tenant& tenant) const {
  const Log* log = audit_logs_.get(resolve_tenant(tenant));
  return log ? static_cast<std::int64_t>(log->size()) : 0;
}

std::int64_t InMemorySecurityManager::audit_dropped_for(const Tenant& tenant) const {
  auto found = audit_dropped_by_ns_.find(resolve_tenant(tenant));
  return found == audit_dropped_by_ns_.end() ? 0 : found->second;
}

OrderedMap<std::string, std::int64_t> InMemorySecurityManager::namespaces() const {
  OrderedMap<std::string, std::int64_t> out;
  for (const auto& [name, log] : audit_logs_) {
    out.try_emplace(name, static_cast<std::int64_t>(log.size()));
  }
  return out;
}

}  // namespace korvel::swarm::security
