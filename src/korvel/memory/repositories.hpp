// The read and write doors between the memory pipelines and a storage backend.
//
// Repositories hold a shared backend and never close it; any number may share one. Every call
// works in one tenant (absent: the default tenant).
//
//   MemoryReadRepository reads(backend);
//   auto record = co_await reads.get("m1", "acme");
//   auto all = co_await reads.find_all("acme");
//   MemoryWriteRepository writes(backend);
//   co_await writes.store(record);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/memory/backend/contract.hpp"

namespace korvel::memory {

class MemoryReadRepository {
 public:
  explicit MemoryReadRepository(std::shared_ptr<backend::MemoryBackend> backend)
      : backend_(std::move(backend)) {}

  // The live record (tenant, id), or null.
  async::Task<backend::RecordRef> get(std::string id,
                                      std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The live records of `tenant` among `ids`.
  async::Task<std::vector<backend::RecordRef>> get_batch(
      std::vector<std::string> ids, std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The number of live records of `tenant`.
  async::Task<std::int64_t> count(std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Every live record of `tenant`: any type, no bound, no limit.
  async::Task<std::vector<backend::RecordRef>> find_all(
      std::string tenant = std::string(backend::DEFAULT_TENANT));

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
};

class MemoryWriteRepository {
 public:
  explicit MemoryWriteRepository(std::shared_ptr<backend::MemoryBackend> backend)
      : backend_(std::move(backend)) {}

  // Stores `record` under its tenant and id, replacing what was there.
  async::Task<void> store(MemoryRecord record);
  // The same write as `store`, named for changes to a stored record.
  async::Task<void> update(MemoryRecord record);

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
};

}  // namespace korvel::memory
