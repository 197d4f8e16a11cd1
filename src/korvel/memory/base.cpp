#include "korvel/memory/base.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::memory {

async::Task<std::vector<Value>> GraphMemory::traverse(std::string start, TraverseOptions options) {
  return do_traverse(std::move(start), std::move(options.relationship), options.depth);
}

async::Task<void> GraphMemory::create(std::string source, std::string target,
                                      std::string relationship, std::optional<Value> properties) {
  return do_create(std::move(source), std::move(target), std::move(relationship),
                   std::move(properties));
}

async::Task<std::vector<Value>> GraphMemory::do_traverse(std::string /*start*/,
                                                         std::optional<std::string>,
                                                         std::int64_t /*depth*/) {
  throw NotImplementedError("Graph traversal not supported");
  co_return {};
}

async::Task<void> GraphMemory::do_create(std::string, std::string, std::string,
                                         std::optional<Value>) {
  throw NotImplementedError("Graph relationships not supported");
  co_return;
}

async::Task<void> Memory::store(std::string key, Value value, MemoryStoreOptions options) {
  return do_store(std::move(key), std::move(value), std::move(options));
}

async::Task<std::optional<Value>> Memory::retrieve(std::string key) {
  return do_retrieve(std::move(key));
}

async::Task<std::vector<Value>> Memory::search(MemoryQuery query, MemorySearchOptions options) {
  return do_search(std::move(query), options.limit, std::move(options.filters));
}

async::Task<bool> Memory::delete_(std::string key) { return do_delete(std::move(key)); }

async::Task<void> Memory::subscribe(std::string channel,
                                    std::function<async::Task<void>(Value)> callback) {
  return do_subscribe(std::move(channel), std::move(callback));
}

async::Task<Value> Memory::aquery(std::string query, std::optional<Value> params) {
  return do_aquery(std::move(query), std::move(params));
}

async::Task<void> Memory::do_subscribe(std::string, std::function<async::Task<void>(Value)>) {
  throw NotImplementedError("Subscriptions not supported");
  co_return;
}

async::Task<Value> Memory::do_aquery(std::string, std::optional<Value>) {
  throw NotImplementedError("Raw queries not supported");
  co_return Value();
}

}  // namespace korvel::memory
