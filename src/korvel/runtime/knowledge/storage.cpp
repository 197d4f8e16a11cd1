#include "korvel/runtime/knowledge/storage.hpp"

#include <initializer_list>

#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {

namespace {

std::string unsupported_message(const StorageProvider& store, std::string_view operation,
                                std::string_view tenant) {
  return std::string(host::type_ref_of(store).name()) + "." + std::string(operation) +
         "() cannot scope by tenant, so tenant=" + host::repr_string(tenant) +
         " cannot be served. Reading unscoped would return other tenants' rows. Make the store "
         "scope by tenant (accepts_tenant), or use the default namespace (no tenant).";
}

bool refuses_any(const StorageProvider& store, std::initializer_list<StoreOp> ops) {
  for (StoreOp op : ops) {
    if (!store.accepts_tenant(op)) return true;
  }
  return false;
}

}  // namespace

TenantUnsupportedError::TenantUnsupportedError(const StorageProvider& store,
                                               std::string_view operation, std::string_view tenant)
    : RuntimeError(unsupported_message(store, operation, tenant)) {}

namespace internal {
void admit_default_only(const StorageProvider& store, std::string_view operation,
                        const std::optional<std::string>& tenant) {
  const std::string resolved = resolve_tenant(tenant);
  if (resolved != DEFAULT_TENANT) throw TenantUnsupportedError(store, operation, resolved);
}
}  // namespace internal

async::Task<std::vector<KeyedValue>> StorageProvider::items(std::optional<std::string>) {
  throw NotImplementedError(std::string(host::type_ref_of(*this).name()) +
                            " cannot list its keys: implement items()");
  co_return {};
}

async::Task<std::vector<std::optional<StoredValue>>> StorageProvider::get_many(
    std::vector<std::string> keys, std::optional<std::string> tenant) {
  std::vector<std::optional<StoredValue>> values;
  values.reserve(keys.size());
  for (std::string& key : keys) values.push_back(co_await get(std::move(key), tenant));
  co_return values;
}

namespace internal {

const std::string* source_id_in(const StoredValue& value) {
  if (const auto* record = std::get_if<std::shared_ptr<const contracts::KnowledgeChunk>>(&value)) {
    return *record ? &(*record)->source_id : nullptr;
  }
  if (const Value* map = std::get_if<Value>(&value); map && map->is_object()) {
    const Value* id = host::find_key(*map, "source_id");
    if (id && id->is_string()) return &id->get_ref<const std::string&>();
  }
  return nullptr;
}

async::Task<std::vector<std::string>> scan_keys_for_source(StorageProvider& store,
                                                           std::string source_id,
                                                           std::optional<std::string> tenant) {
  std::vector<std::string> keys;
  for (auto& [key, value] : co_await store.items(std::move(tenant))) {
    const std::string* named = source_id_in(value);
    if (named && *named == source_id) keys.push_back(std::move(key));
  }
  co_return keys;
}

}  // namespace internal

async::Task<std::vector<std::string>> ContentStore::keys_for_source(
    std::string source_id, std::optional<std::string> tenant) {
  co_return co_await internal::scan_keys_for_source(*this, std::move(source_id), std::move(tenant));
}

bool needs_tenant_gate(const StorageProvider& store) {
  if (refuses_any(store, {StoreOp::STORE, StoreOp::GET, StoreOp::DELETE, StoreOp::ALL})) {
    return true;
  }
  if (dynamic_cast<const VectorStore*>(&store) && !store.accepts_tenant(StoreOp::SEARCH)) {
    return true;
  }
  return dynamic_cast<const ContentStore*>(&store) && !store.accepts_tenant(StoreOp::SEARCH_TEXT);
}

void StorageRegistry::register_(const std::string& concern,
                                std::shared_ptr<StorageProvider> provider) {
  if (!provider) throw TypeError("provider must not be null");
  if (needs_tenant_gate(*provider)) {
    if (auto vectors = std::dynamic_pointer_cast<VectorStore>(provider)) {
      provider = std::make_shared<TenantGate<VectorStore>>(std::move(vectors));
    } else if (auto content = std::dynamic_pointer_cast<ContentStore>(provider)) {
      provider = std::make_shared<TenantGate<ContentStore>>(std::move(content));
    } else if (auto metadata = std::dynamic_pointer_cast<MetadataStore>(provider)) {
      provider = std::make_shared<TenantGate<MetadataStore>>(std::move(metadata));
    } else if (auto binary = std::dynamic_pointer_cast<BinaryStore>(provider)) {
      provider = std::make_shared<TenantGate<BinaryStore>>(std::move(binary));
    } else {
      provider = std::make_shared<TenantGate<StorageProvider>>(std::move(provider));
    }
  }
  providers_.insert_or_assign(concern, std::move(provider));
}

std::shared_ptr<StorageProvider> StorageRegistry::get(const std::string& concern) const {
  if (const auto* provider = providers_.get(concern)) return *provider;
  throw KeyError("No storage provider registered for concern '" + concern + "'");
}

std::string StorageRegistry::type_mismatch_message(const std::string& concern) {
  return "the store registered for concern " + host::repr_string(concern) +
         " does not implement the interface asked for";
}

}  // namespace korvel::runtime::knowledge
