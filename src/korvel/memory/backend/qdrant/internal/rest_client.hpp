// The REST calls the Qdrant memory backend makes on one collection, over the HTTP client.
//
// Each call sends one request and answers the reply's "result"; an error status raises
// QdrantError with the server's explanation. The API key travels only in the "api-key" header.
//
//   RestClient client({.url = "http://127.0.0.1:6333", .collection = "memory"});
//   co_await client.upsert(Value::array({point}));
//   ScrollPage page = co_await client.scroll({{"limit", 100}});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/http/client.hpp"

namespace korvel::memory::backend::internal {

struct RestSettings {
  std::string url{};  // without a trailing "/"
  std::string collection{};
  std::optional<std::string> api_key{};
  double timeout_ms = 0;
  double connect_timeout_ms = 0;
};

// One page of a scroll: its points and where the next page starts (null after the last).
struct ScrollPage {
  std::vector<Value> points{};
  Value next_offset{};
};

class RestClient {
 public:
  explicit RestClient(RestSettings settings);

  // The collection's description, or none when the server has no such collection.
  async::Task<std::optional<Value>> collection_info() const;
  // Creates the collection with `config` as its body.
  async::Task<void> create_collection(Value config) const;
  // Adds a keyword index on the payload key `field`.
  async::Task<void> create_keyword_index(std::string field) const;
  // Stores `points`, replacing points of the same ids, once the server has applied them.
  async::Task<void> upsert(Value points) const;
  // The points among `ids` that exist (with their payloads when asked).
  async::Task<std::vector<Value>> retrieve(std::vector<std::string> ids, Value with_payload) const;
  // One page of points; `request` holds filter, limit, offset and payload selector.
  async::Task<ScrollPage> scroll(Value request) const;
  // The nearest points; `request` holds the query vector, filter, limit, offset and threshold.
  async::Task<std::vector<Value>> search(Value request) const;
  // The exact number of points passing `filter` (null: every point).
  async::Task<std::int64_t> count(Value filter) const;
  // Removes the points `ids` once the server has applied it.
  async::Task<void> delete_points(std::vector<std::string> ids) const;
  // Removes the points passing `filter`, as the server finds them when it applies the delete.
  async::Task<void> delete_matching(Value filter) const;

 private:
  // The "result" of one exchange. `missing_ok`: a 404 answers none instead of raising.
  async::Task<std::optional<Value>> call(std::string method, std::string path, Value body,
                                         bool missing_ok = false) const;

  RestSettings settings_;
  std::string collection_path_;
  infrastructure::http::HttpClient http_;
};

}  // namespace korvel::memory::backend::internal
