#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

async::Task<backend::RecordRef> MemoryReadRepository::get(std::string id, std::string tenant) {
  co_return co_await backend_->get(std::move(id), std::move(tenant));
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::get_batch(
    std::vector<std::string> ids, std::string tenant) {
  co_return co_await backend_->get_batch(std::move(ids), std::move(tenant));
}

async::Task<std::int64_t> MemoryReadRepository::count(std::string tenant) {
  co_return co_await backend_->count(std::move(tenant));
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::find_all(std::string tenant) {
  co_return co_await backend_->query({.tenant = std::move(tenant)});
}

async::Task<void> MemoryWriteRepository::store(MemoryRecord record) {
  co_await backend_->put(std::move(record));
}

async::Task<void> MemoryWriteRepository::update(MemoryRecord record) {
  co_await backend_->put(std::move(record));
}

}  // namespace korvel::memory
