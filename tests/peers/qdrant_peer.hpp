// A loopback vector-database peer speaking the Qdrant REST API as the memory backend uses it:
// collections with a vector configuration (one unnamed vector or named ones), payload indexes,
// point upsert, retrieve, scroll (filters with `must`/`must_not`/`should`, nested filters,
// `match.value`, `match.any`, `is_empty`, `is_null`, `has_id`; `offset` and `next_page_offset`;
// payload selectors), cosine search with filter, limit, offset and `score_threshold`, count and
// delete by ids or by filter. It refuses what the server
// refuses (a missing collection, a vector of the wrong dimension or name, a limit of 0, a
// malformed id, a missing or wrong API key) with the server's error shape
// `{"status": {"error": ...}, "time": ...}`, and can be told to fail (an error status), stall,
// page scrolls without end, ignore search offsets or keep the points it acknowledges deleting.
// Replies are sent whole and uncompressed. Header-only; tests, benchmarks and examples only.
//
//   QdrantPeer peer;                       // or QdrantPeer peer("key-1") to require an API key
//   QdrantBackend store({.url = peer.url(), .vector_size = 3});
//   peer.fail_next(503);                   // the next request answers 503
//   peer.stall_next();                     // the next request gets no answer until the peer stops
//   peer.point_count("memory");            // points stored
//   peer.on_request([&](const QdrantPeer::Seen& seen) { ... });  // another writer acts here
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::test_support::peers {

class QdrantPeer {
 public:
  using Json = korvel::Value;

  struct Seen {
    std::string method;
    std::string path;  // without the query
    std::string query;
    std::string body;
    httplib::Headers headers;

    std::string header(const std::string& name) const {
      auto found = headers.find(name);
      return found == headers.end() ? std::string() : found->second;
    }
    Json json() const { return body.empty() ? Json() : Json::parse(body); }
  };

  struct Point {
    Json payload = Json::object();
    // Vectors by name; the unnamed vector of a collection configured with one is under "".
    std::map<std::string, std::vector<double>> vectors;
  };

  explicit QdrantPeer(std::string api_key = "") : api_key_(std::move(api_key)) {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1'000'000);
    auto route = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    const std::string any = "/.*";
    server_.Get(any, route);
    server_.Put(any, route);
    server_.Post(any, route);
    server_.Delete(any, route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~QdrantPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }

  QdrantPeer(const QdrantPeer&) = delete;
  QdrantPeer& operator=(const QdrantPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next `times` requests answer `status` with the server's error shape.
  void fail_next(int status, int times = 1) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) faults_.push_back(status);
  }

  // The next request gets no answer until the peer stops.
  void stall_next() { fail_next(0); }

  // From now on every scroll page names the collection's first point as the next page's offset,
  // so a client that follows the offsets never reaches the end.
  void repeat_scroll_offset() {
    std::lock_guard lock(mutex_);
    repeat_scroll_offset_ = true;
  }

  // From now on searches answer as if no offset were asked for: every page is the first.
  void ignore_search_offset() {
    std::lock_guard lock(mutex_);
    ignore_search_offset_ = true;
  }

  // From now on deletes are acknowledged and remove nothing.
  void keep_deleted_points() {
    std::lock_guard lock(mutex_);
    keep_deleted_points_ = true;
  }

  // From now on `hook` is called with each request before it is answered, on the server's thread
  // and outside the peer's lock: another writer can act at the moment between two requests of a
  // client. It is called concurrently for requests that arrive together, the requests it sends
  // itself included. An empty hook stops it.
  void on_request(std::function<void(const Seen&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::make_shared<const std::function<void(const Seen&)>>(std::move(hook));
  }

  // Stops recording requests (a benchmark sends many).
  void forget_requests() {
    std::lock_guard lock(mutex_);
    recording_ = false;
    seen_.clear();
  }

  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Creates a collection directly, as another client would (`vectors` as the create body has it).
  void create_collection(const std::string& name, Json vectors) {
    std::lock_guard lock(mutex_);
    collections_[name].vectors = std::move(vectors);
  }

  // Drops a collection directly, as another client would.
  void drop_collection(const std::string& name) {
    std::lock_guard lock(mutex_);
    collections_.erase(name);
  }

  bool has_collection(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return collections_.count(name) > 0;
  }

  Json vectors_config(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return collections_.at(name).vectors;
  }

  std::set<std::string> indexed_keys(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> keys;
    for (const auto& [key, schema] : collections_.at(name).indexes) keys.insert(key);
    return keys;
  }

  std::size_t point_count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = collections_.find(name);
    return found == collections_.end() ? 0 : found->second.points.size();
  }

  std::optional<Point> point(const std::string& name, const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto& points = collections_.at(name).points;
    auto found = points.find(id);
    if (found == points.end()) return std::nullopt;
    return found->second;
  }

  // Stores a point directly, as another writer would.
  void put_point(const std::string& name, const std::string& id, Point point) {
    std::lock_guard lock(mutex_);
    collections_.at(name).points[id] = std::move(point);
  }

 private:
  struct Collection {
    Json vectors;  // {"size", "distance"} or {name: {"size", "distance"}}
    std::map<std::string, Json> indexes;
    std::map<std::string, Point> points;  // ordered by id, as scroll pages them
  };

  struct Reply {
    int status = 200;
    Json body;
  };

  static Reply ok(Json result) {
    return {200, Json{{"result", std::move(result)}, {"status", "ok"}, {"time", 0.0001}}};
  }
  static Reply error(int status, const std::string& message) {
    return {status, Json{{"status", Json{{"error", message}}}, {"time", 0.0001}}};
  }
  static Reply completed(int operation) {
    return ok(Json{{"operation_id", operation}, {"status", "completed"}});
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    std::string query;
    for (const auto& [name, value] : request.params) {
      query += (query.empty() ? "" : "&") + name + "=" + value;
    }
    std::optional<int> fault;
    std::shared_ptr<const std::function<void(const Seen&)>> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook && *hook)
      (*hook)({request.method, request.path, query, request.body, request.headers});
    {
      std::lock_guard lock(mutex_);
      if (recording_) {
        seen_.push_back({request.method, request.path, query, request.body, request.headers});
      }
      if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
      }
    }
    Reply reply;
    if (fault && *fault == 0) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_; });
      return;
    } else if (fault) {
      reply = error(*fault, "Service internal error: injected fault");
    } else if (!api_key_.empty() && request.get_header_value("api-key") != api_key_) {
      // The refusal names the key it was shown, as some servers' do: the client must keep a
      // refused key out of its own error texts.
      reply = error(401, "Must provide an API key or an Authorization bearer token, not '" +
                             request.get_header_value("api-key") + "'");
    } else {
      std::lock_guard lock(mutex_);
      try {
        reply = answer(request);
      } catch (const std::exception& e) {
        reply = error(400, std::string("Format error in JSON body: ") + e.what());
      }
    }
    send(response, reply);
  }

  // The body as is, with its Content-Length: never compressed.
  static void send(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    auto text = std::make_shared<const std::string>(reply.body.dump());
    response.set_content_provider(
        text->size(), "application/json",
        [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(text->data() + offset, std::min(length, text->size() - offset));
        });
  }

  Reply answer(const httplib::Request& request) {
    const std::string prefix = "/collections/";
    if (request.path.rfind(prefix, 0) != 0) return error(404, "Not found");
    const std::string rest = request.path.substr(prefix.size());
    const std::string name = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(name.size());
    if (name.empty()) return error(404, "Not found");
    const std::string& method = request.method;
    const Json body = request.body.empty() ? Json::object() : Json::parse(request.body);

    if (tail.empty() && method == "PUT") return create(name, body);
    auto found = collections_.find(name);
    if (found == collections_.end()) {
      return error(404, "Not found: Collection `" + name + "` doesn't exist!");
    }
    Collection& collection = found->second;
    if (tail.empty() && method == "GET") return info(collection);
    if (tail.empty() && method == "DELETE") {
      collections_.erase(found);
      return ok(true);
    }
    if (tail == "/index" && method == "PUT") {
      if (!body.contains("field_name") || !body["field_name"].is_string()) {
        return error(400, "Format error in JSON body: missing field `field_name`");
      }
      collection.indexes[body["field_name"].get<std::string>()] =
          Json{{"data_type", body.value("field_schema", Json("keyword"))}};
      return completed(++operations_);
    }
    if (tail == "/points" && method == "PUT") return upsert(collection, body);
    if (tail == "/points" && method == "POST") return retrieve(collection, body);
    if (tail == "/points/scroll" && method == "POST") return scroll(collection, body);
    if (tail == "/points/search" && method == "POST") return search(collection, body);
    if (tail == "/points/count" && method == "POST") {
      std::int64_t n = 0;
      for (const auto& [id, point] : collection.points) {
        if (passes(body.value("filter", Json()), id, point)) ++n;
      }
      return ok(Json{{"count", n}});
    }
    if (tail == "/points/delete" && method == "POST") return remove(collection, body);
    return error(404, "Not found");
  }

  Reply create(const std::string& name, const Json& body) {
    if (collections_.count(name)) {
      return error(409, "Wrong input: Collection `" + name + "` already exists!");
    }
    if (!body.contains("vectors")) {
      return error(400, "Format error in JSON body: missing field `vectors`");
    }
    const Json& vectors = body["vectors"];
    auto valid = [](const Json& params) {
      static const std::set<std::string> distances = {"Cosine", "Dot", "Euclid", "Manhattan"};
      return params.is_object() && params.contains("size") && params["size"].is_number_unsigned() &&
             params["size"].get<std::int64_t>() > 0 && params.contains("distance") &&
             params["distance"].is_string() &&
             distances.count(params["distance"].get<std::string>());
    };
    bool fine = vectors.is_object() && !vectors.empty();
    if (vectors.contains("size")) {
      fine = valid(vectors);
    } else {
      for (const auto& [vector_name, params] : vectors.items()) fine = fine && valid(params);
    }
    if (!fine) return error(400, "Format error in JSON body: invalid vectors config");
    collections_[name].vectors = vectors;
    return ok(true);
  }

  Reply info(const Collection& collection) const {
    Json schema = Json::object();
    for (const auto& [key, index] : collection.indexes) {
      Json entry = index;
      entry["points"] = collection.points.size();
      schema[key] = entry;
    }
    return ok(Json{
        {"status", "green"},
        {"optimizer_status", "ok"},
        {"indexed_vectors_count", 0},
        {"points_count", collection.points.size()},
        {"segments_count", 1},
        {"config", Json{{"params", Json{{"vectors", collection.vectors},
                                        {"shard_number", 1},
                                        {"replication_factor", 1},
                                        {"write_consistency_factor", 1},
                                        {"on_disk_payload", true}}},
                        {"hnsw_config",
                         Json{{"m", 16}, {"ef_construct", 100}, {"full_scan_threshold", 10000}}},
                        {"optimizer_config", Json{{"indexing_threshold", 20000}}},
                        {"wal_config", Json{{"wal_capacity_mb", 32}, {"wal_segments_ahead", 0}}}}},
        {"payload_schema", schema},
    });
  }

  static bool is_uuid_text(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
        return false;
      }
    }
    return true;
  }

  // A point id: an unsigned integer or a UUID, in its canonical text form.
  static std::optional<std::string> point_id(const Json& id) {
    if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
    if (!id.is_string()) return std::nullopt;
    std::string text = id.get<std::string>();
    if (!is_uuid_text(text)) return std::nullopt;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  static Json id_json(const std::string& id) {
    if (!id.empty() && std::all_of(id.begin(), id.end(), ::isdigit)) {
      return Json(std::stoull(id));
    }
    return Json(id);
  }

  // The configured size of the vector `name` ("" for the unnamed one), none when not configured.
  static std::optional<std::int64_t> vector_size(const Collection& collection,
                                                 const std::string& name) {
    const Json& vectors = collection.vectors;
    if (vectors.contains("size")) {
      if (!name.empty()) return std::nullopt;
      return vectors["size"].get<std::int64_t>();
    }
    if (name.empty() || !vectors.contains(name)) return std::nullopt;
    return vectors[name]["size"].get<std::int64_t>();
  }

  Reply upsert(Collection& collection, const Json& body) {
    if (!body.contains("points") || !body["points"].is_array()) {
      return error(400, "Format error in JSON body: missing field `points`");
    }
    std::vector<std::pair<std::string, Point>> accepted;
    for (const Json& given : body["points"]) {
      auto id = point_id(given.value("id", Json()));
      if (!id) return error(400, "Format error in JSON body: Unable to parse UUID");
      Point point;
      point.payload = given.value("payload", Json::object());
      if (!point.payload.is_object()) point.payload = Json::object();
      const Json vector = given.value("vector", Json::object());
      std::vector<std::pair<std::string, Json>> named;
      if (vector.is_array()) {
        named.emplace_back("", vector);
      } else if (vector.is_object()) {
        for (const auto& [vector_name, values] : vector.items()) {
          named.emplace_back(vector_name, values);
        }
      } else {
        return error(400, "Format error in JSON body: invalid vector");
      }
      for (const auto& [vector_name, values] : named) {
        auto size = vector_size(collection, vector_name);
        if (!size) return error(400, "Wrong input: Not existing vector name error: " + vector_name);
        if (!values.is_array() || static_cast<std::int64_t>(values.size()) != *size) {
          return error(
              400, "Wrong input: Vector dimension error: expected dim: " + std::to_string(*size) +
                       ", got " + std::to_string(values.is_array() ? values.size() : 0));
        }
        point.vectors[vector_name] = values.get<std::vector<double>>();
      }
      // A collection with one unnamed vector takes no point without it.
      if (collection.vectors.contains("size") && !point.vectors.count("")) {
        return error(400, "Wrong input: Vector dimension error: expected dim: " +
                              collection.vectors["size"].dump() + ", got 0");
      }
      accepted.emplace_back(*id, std::move(point));
    }
    for (auto& [id, point] : accepted) collection.points[id] = std::move(point);
    return completed(++operations_);
  }

  static Json selected_payload(const Json& payload, const Json& selector) {
    if (selector.is_boolean()) return selector.get<bool>() ? payload : Json();
    Json keys = selector.is_object() ? selector.value("include", Json::array()) : selector;
    Json out = Json::object();
    for (const auto& key : keys) {
      const std::string k = key.get<std::string>();
      if (payload.contains(k)) out[k] = payload[k];
    }
    return out;
  }

  static Json point_json(const std::string& id, const Point& point, const Json& with_payload) {
    Json out{{"id", id_json(id)}};
    Json payload = selected_payload(point.payload, with_payload);
    if (!payload.is_null()) out["payload"] = std::move(payload);
    out["vector"] = nullptr;
    return out;
  }

  Reply retrieve(const Collection& collection, const Json& body) {
    if (!body.contains("ids") || !body["ids"].is_array()) {
      return error(400, "Format error in JSON body: missing field `ids`");
    }
    Json result = Json::array();
    std::set<std::string> sent;
    for (const Json& given : body["ids"]) {
      auto id = point_id(given);
      if (!id) return error(400, "Format error in JSON body: Unable to parse UUID");
      auto found = collection.points.find(*id);
      if (found == collection.points.end() || !sent.insert(*id).second) continue;
      result.push_back(point_json(*id, found->second, body.value("with_payload", Json(true))));
    }
    return ok(result);
  }

  static bool bad_limit(const Json& body) {
    return body.contains("limit") &&
           (!body["limit"].is_number_unsigned() || body["limit"].get<std::int64_t>() < 1);
  }

  Reply scroll(const Collection& collection, const Json& body) {
    if (bad_limit(body))
      return error(400,
                   "Validation error in JSON body: [limit: value 0 invalid, must be 1 or larger]");
    const auto limit = static_cast<std::size_t>(body.value("limit", 10));
    auto it = collection.points.begin();
    if (body.contains("offset") && !body["offset"].is_null()) {
      auto offset = point_id(body["offset"]);
      if (!offset) return error(400, "Format error in JSON body: Unable to parse UUID");
      it = collection.points.lower_bound(*offset);
    }
    Json points = Json::array();
    Json next = nullptr;
    const Json filter = body.value("filter", Json());
    for (; it != collection.points.end(); ++it) {
      if (!passes(filter, it->first, it->second)) continue;
      if (points.size() == limit) {
        next = id_json(it->first);
        break;
      }
      points.push_back(point_json(it->first, it->second, body.value("with_payload", Json(true))));
    }
    if (repeat_scroll_offset_ && !collection.points.empty()) {
      next = id_json(collection.points.begin()->first);
    }
    return ok(Json{{"points", points}, {"next_page_offset", next}});
  }

  Reply search(const Collection& collection, const Json& body) {
    if (bad_limit(body))
      return error(400,
                   "Validation error in JSON body: [limit: value 0 invalid, must be 1 or larger]");
    if (!body.contains("vector"))
      return error(400, "Format error in JSON body: missing field `vector`");
    std::string name;
    Json query = body["vector"];
    if (query.is_object()) {
      name = query.value("name", "");
      query = query.value("vector", Json());
    }
    auto size = vector_size(collection, name);
    if (!size) {
      return error(400, "Wrong input: Vector params for " + name + " are not specified in config");
    }
    if (!query.is_array() || static_cast<std::int64_t>(query.size()) != *size) {
      return error(400,
                   "Wrong input: Vector dimension error: expected dim: " + std::to_string(*size) +
                       ", got " + std::to_string(query.is_array() ? query.size() : 0));
    }
    const auto q = query.get<std::vector<double>>();
    const Json filter = body.value("filter", Json());
    std::vector<std::pair<double, std::string>> scored;
    for (const auto& [id, point] : collection.points) {
      auto vector = point.vectors.find(name);
      if (vector == point.vectors.end() || !passes(filter, id, point)) continue;
      const double score = cosine(q, vector->second);
      if (body.contains("score_threshold") && !body["score_threshold"].is_null() &&
          score < body["score_threshold"].get<double>()) {
        continue;
      }
      scored.emplace_back(score, id);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const auto offset =
        ignore_search_offset_ ? std::size_t{0} : static_cast<std::size_t>(body.value("offset", 0));
    const auto limit = static_cast<std::size_t>(body.value("limit", 10));
    Json result = Json::array();
    for (std::size_t i = offset; i < scored.size() && result.size() < limit; ++i) {
      Json point = point_json(scored[i].second, collection.points.at(scored[i].second),
                              body.value("with_payload", Json(false)));
      point["version"] = 0;
      point["score"] = scored[i].first;
      result.push_back(std::move(point));
    }
    return ok(result);
  }

  Reply remove(Collection& collection, const Json& body) {
    if (keep_deleted_points_) return completed(++operations_);
    if (body.contains("points")) {
      for (const Json& given : body["points"]) {
        auto id = point_id(given);
        if (!id) return error(400, "Format error in JSON body: Unable to parse UUID");
        collection.points.erase(*id);
      }
    } else if (body.contains("filter")) {
      std::erase_if(collection.points, [&](const auto& entry) {
        return passes(body["filter"], entry.first, entry.second);
      });
    } else {
      return error(400, "Format error in JSON body: expected `points` or `filter`");
    }
    return completed(++operations_);
  }

  static double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      dot += a[i] * b[i];
      na += a[i] * a[i];
      nb += b[i] * b[i];
    }
    return na == 0 || nb == 0 ? 0.0 : dot / (std::sqrt(na) * std::sqrt(nb));
  }

  // Whether `point` passes `filter` (null: every point). An unknown condition throws, answered as
  // a format error.
  static bool passes(const Json& filter, const std::string& id, const Point& point) {
    if (filter.is_null()) return true;
    auto all = [&](const char* clause, bool wanted) {
      if (!filter.contains(clause)) return true;
      for (const Json& condition : filter[clause]) {
        if (holds(condition, id, point) != wanted) return false;
      }
      return true;
    };
    bool any = true;
    if (filter.contains("should") && !filter["should"].empty()) {
      any = false;
      for (const Json& condition : filter["should"]) any = any || holds(condition, id, point);
    }
    return all("must", true) && all("must_not", false) && any;
  }

  static bool holds(const Json& condition, const std::string& id, const Point& point) {
    const Json& payload = point.payload;
    if (condition.contains("must") || condition.contains("must_not") ||
        condition.contains("should")) {
      return passes(condition, id, point);
    }
    if (condition.contains("is_empty")) {
      const std::string key = condition["is_empty"].at("key");
      return !payload.contains(key) || payload[key].is_null() ||
             (payload[key].is_array() && payload[key].empty());
    }
    if (condition.contains("has_id")) {
      // Compared in place: a delete or count names many ids and is tested against every point.
      auto same = [&](const std::string& text) {
        return std::equal(text.begin(), text.end(), id.begin(), id.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        });
      };
      for (const Json& given : condition["has_id"]) {
        if (given.is_string() && is_uuid_text(given.get_ref<const std::string&>())) {
          if (same(given.get_ref<const std::string&>())) return true;
          continue;
        }
        auto given_id = point_id(given);
        if (!given_id) throw std::invalid_argument("Unable to parse UUID");
        if (*given_id == id) return true;
      }
      return false;
    }
    if (condition.contains("is_null")) {
      const std::string key = condition["is_null"].at("key");
      return payload.contains(key) && payload[key].is_null();
    }
    const std::string key = condition.at("key");
    const Json& match = condition.at("match");
    // The server matches exact values of text, integers and booleans only.
    if (match.contains("value") && !match["value"].is_string() &&
        !match["value"].is_number_integer() && !match["value"].is_boolean()) {
      throw std::invalid_argument("data did not match any variant of untagged enum ValueVariants");
    }
    if (!payload.contains(key)) return false;
    // A list value matches when any of its elements does.
    std::vector<Json> values;
    if (payload[key].is_array()) {
      for (const Json& element : payload[key]) values.push_back(element);
    } else {
      values.push_back(payload[key]);
    }
    for (const Json& value : values) {
      if (match.contains("value") && value == match["value"]) return true;
      if (match.contains("any")) {
        for (const Json& option : match["any"]) {
          if (value == option) return true;
        }
      }
    }
    if (!match.contains("value") && !match.contains("any")) {
      throw std::invalid_argument("unknown match condition");
    }
    return false;
  }

  std::string api_key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool recording_ = true;
  bool repeat_scroll_offset_ = false;
  bool ignore_search_offset_ = false;
  bool keep_deleted_points_ = false;
  std::deque<int> faults_;
  std::shared_ptr<const std::function<void(const Seen&)>> hook_;
  std::vector<Seen> seen_;
  std::map<std::string, Collection> collections_;
  int operations_ = 0;
};

}  // namespace korvel::test_support::peers
