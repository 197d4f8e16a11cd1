#include "korvel/runtime/knowledge/pipeline/internal/vectors.hpp"

#include <cmath>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

void check_vector(const std::vector<double>& vector, std::string_view chunk_id) {
  for (double component : vector) {
    if (!std::isfinite(component)) {
      throw ValueError("the embedder answered a non-finite value for chunk " +
                       host::repr(Value(std::string(chunk_id))));
    }
  }
}

void check_batch(const std::vector<std::vector<double>>& vectors, std::size_t chunk_count,
                 const std::function<std::string_view(std::size_t)>& id_of) {
  if (vectors.size() != chunk_count) {
    throw ValueError("the embedder answered " + std::to_string(vectors.size()) + " vectors for " +
                     std::to_string(chunk_count) + " chunks");
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) check_vector(vectors[i], id_of(i));
}

async::Task<void> write_vector(StorageProvider& store, std::string key, Embedding embedding,
                               StoredValue held, std::optional<std::string> tenant) {
  if (auto* vectors = dynamic_cast<VectorStore*>(&store)) {
    co_await vectors->store_vector(std::move(key), std::move(embedding), std::move(held),
                                   std::move(tenant));
    co_return;
  }
  Value list = embedding ? Value(*embedding) : Value::array();
  co_await store.store(std::move(key), std::move(list), std::move(held), std::move(tenant));
}

}  // namespace korvel::runtime::knowledge::pipeline::internal
