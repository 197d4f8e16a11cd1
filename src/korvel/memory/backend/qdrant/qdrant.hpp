// The memory backend over one collection of a Qdrant vector database, spoken to over REST.
//
// Every record is one point: its id is derived from (tenant, id), its vector is the record's
// embedding (held under the vector name "embedding", so a record without one is stored without a
// vector and takes no part in search), and its payload is the record's map form. The server does
// the vector search and the exact-match filtering on "tenant", "id" and "memory_type"; expiry and
// dates are decided here, after a point has been read. Requests run on the loop through the HTTP
// client, never blocking it. The constructor does no I/O: the collection is created (or its
// vector size checked) on first use.
//
//   auto store = std::make_shared<QdrantBackend>(QdrantOptions{
//       .url = "https://qdrant.internal:6333", .collection = "memory", .api_key = key});
//   co_await store->put(record);
//   auto similar = co_await store->search(vector, {.tenant = "acme", .limit = 5});
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/lock.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/qdrant/qdrant_error.hpp"

namespace korvel::memory::backend {

namespace internal {
class RestClient;
struct ScrollPage;
}  // namespace internal

struct QdrantOptions {
  std::string url = "http://localhost:6333";
  std::string collection = "memory";
  // Length of every embedding stored and searched; an existing collection must match it.
  std::int64_t vector_size = 768;
  // Sent in the "api-key" header only; never logged.
  std::optional<std::string> api_key{};
  // Each request's whole exchange, and setting up its connection.
  double timeout_ms = 30'000;
  double connect_timeout_ms = 10'000;
  // Points asked for per request when reading, deleting or clearing many.
  std::int64_t page_size = 1'000;
};

class QdrantBackend : public MemoryBackend {
 public:
  // Namespace UUID of every point id: stored point ids depend on it.
  static constexpr std::string_view POINT_NAMESPACE = "6f9d0f26-6a52-5c3e-9a3f-6c2a6f6f1c11";
  // Name of the points' one vector in the collection.
  static constexpr std::string_view VECTOR_NAME = "embedding";
  // `count` leaves the expired points it read out of the server's count by naming their ids: at
  // most this many (about 4 MB of ids, well inside the 32 MB a server takes in one request by
  // default) and at most COUNT_PAGES_LEFT_OUT pages of them. With more, no sweep having removed
  // them, it reads and judges every point of the tenant instead, at most doubling its reads.
  static constexpr std::size_t COUNT_MOST_IDS_LEFT_OUT = 100'000;
  static constexpr std::size_t COUNT_PAGES_LEFT_OUT = 100;

  // Keeps the settings; talks to no server. ValueError for a vector size or page size below 1.
  // With an API key and plain http to a host other than loopback, logs one warning (the key
  // would cross the network readable).
  explicit QdrantBackend(QdrantOptions options = {});
  ~QdrantBackend() override;

  // The point id of (tenant, id): the version-5 UUID of tenant, NUL, id in POINT_NAMESPACE.
  static std::string point_id(std::string_view tenant, std::string_view id);

  std::string_view class_name() const noexcept override { return "QdrantBackend"; }
  ConstructorProfile constructor_profile() const override;
  std::optional<Value> constructor_option(std::string_view name) const override;
  bool supports_vector_search() const noexcept override { return true; }

 protected:
  // Every operation first makes sure of the collection: created when missing (cosine vectors of
  // `vector_size` under VECTOR_NAME, keyword indexes on "tenant", "id" and "memory_type"), else
  // checked; ValueError when its vectors have another size or no VECTOR_NAME. Server refusals
  // raise QdrantError, transport failures the HTTP client's errors.
  //
  // ValueError for an embedding whose length is not `vector_size` (an empty one stores no vector).
  //
  // `count` reads the points with a lifetime (a page at a time) and has the server count the
  // rest in one request, so its cost follows the records with a lifetime, not those without.
  //
  // Beside other writers: `delete_expired` deletes a point only while it still holds the age and
  // lifetime it was judged expired on (the server checks that as it deletes), so a record put
  // again meanwhile stays. The delete reports no number; the sweep counts what still holds those
  // values just before it, so a record changed or removed by another writer in the moment between
  // that count and the delete is counted though this sweep did not remove it (two sweeps at once
  // may both count a record). `count` counts each record once, on what it held at one moment of
  // the count, whatever lifetime it gains or loses meanwhile; a record first stored during the
  // count, once the walk has passed its place, is counted if it is there at the end, even when
  // its lifetime is already over. `clear` deletes each page before reading the next, which
  // starts past it: every point stored before the clear began goes, points put again behind the
  // walk stay, and the walk ends unless the server hands out a page offset twice.
  async::Task<void> do_put(MemoryRecord record) override;
  async::Task<RecordRef> do_get(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                   std::string tenant) override;
  async::Task<bool> do_delete(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_query(QueryOptions options) override;
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) override;
  // Cosine similarity, most similar first in the server's order. MemoryEmbeddingDimensionError
  // for a query of another length than `vector_size` when the tenant holds points.
  async::Task<std::vector<RecordRef>> do_search(std::vector<double> embedding,
                                                SearchOptions options) override;

 private:
  // Creates or checks the collection once; concurrent first calls wait for one attempt, and a
  // failed attempt is made again by the next call.
  async::Task<void> ensure_collection();
  // Points per request when at most `wanted` are needed (none: all of them).
  std::int64_t page_size_for(std::optional<std::int64_t> wanted) const;
  // The live records of `tenant` (none: every tenant), every point read and judged in one walk.
  async::Task<std::int64_t> count_reading_every_point(std::optional<std::string> tenant);

  QdrantOptions options_;
  std::unique_ptr<internal::RestClient> client_;
  async::Lock ensure_lock_;
  bool ensured_ = false;
};

}  // namespace korvel::memory::backend
