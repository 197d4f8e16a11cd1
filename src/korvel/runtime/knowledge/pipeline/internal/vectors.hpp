// What the knowledge pipelines share when they write embeddings: the check of one embedder batch
// before anything is written, and the write of one vector beside the chunk it belongs to.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

// Returns when every component of `vector` is finite. ValueError "the embedder answered a
// non-finite value for chunk '<id>'".
void check_vector(const std::vector<double>& vector, std::string_view chunk_id);

// Returns when `vectors` holds one vector per chunk of `chunk_count`, every component finite.
// ValueError "the embedder answered N vectors for M chunks" or "the embedder answered a
// non-finite value for chunk '<id>'", the id being `id_of(index)`.
void check_batch(const std::vector<std::vector<double>>& vectors, std::size_t chunk_count,
                 const std::function<std::string_view(std::size_t)>& id_of);

// Files `embedding` with `held` (normally the chunk) under `key`: through `store_vector` on a
// vector store, else as a list value with `held` as the store's metadata.
async::Task<void> write_vector(StorageProvider& store, std::string key, Embedding embedding,
                               StoredValue held, std::optional<std::string> tenant);

}  // namespace korvel::runtime::knowledge::pipeline::internal
