#include "korvel/memory/backend/qdrant/qdrant.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "korvel/errors/memory.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/backend/internal/query_window.hpp"
#include "korvel/memory/backend/qdrant/internal/payload.hpp"
#include "korvel/memory/backend/qdrant/internal/rest_client.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"

namespace korvel::memory::backend {
namespace {

using internal::ScrollPage;

// The payload keys the server filters on exactly.
constexpr std::string_view INDEXED_KEYS[] = {"tenant", "id", "memory_type"};

Value match(std::string_view key, Value value) {
  return Value{{"key", key}, {"match", Value{{"value", std::move(value)}}}};
}

// Holds for points whose record has no time to live.
Value without_ttl() { return Value{{"is_empty", Value{{"key", "ttl"}}}}; }

// A filter whose conditions must all hold; null (no filter) when there are none.
Value all_of(Value conditions) {
  if (conditions.empty()) return Value();
  return Value{{"must", std::move(conditions)}};
}

Value tenant_conditions(const std::optional<std::string>& tenant) {
  Value conditions = Value::array();
  if (tenant) conditions.push_back(match("tenant", *tenant));
  return conditions;
}

// Holds for the tenant's points (every tenant's without one) whose record has a time to live.
Value timed_filter(const std::optional<std::string>& tenant) {
  Value timed{{"must_not", Value::array({without_ttl()})}};
  if (tenant) timed["must"] = tenant_conditions(tenant);
  return timed;
}

Value scroll_request(const Value& filter, std::int64_t limit, const Value& offset,
                     Value with_payload) {
  Value request{{"limit", limit}, {"with_payload", std::move(with_payload)}};
  if (!filter.is_null()) request["filter"] = filter;
  if (!offset.is_null()) request["offset"] = offset;
  return request;
}

// The offsets of one walk over scroll pages. A walk never reaches a page twice; a server that
// hands out an offset again would keep it going forever.
class ScrollWalk {
 public:
  // Moves to the page at `next` (null: the walk is over). QdrantError for an offset seen before.
  void advance(Value next) {
    if (!next.is_null() && !seen_.insert(next.dump()).second) {
      throw QdrantError(fmt::format("Qdrant returned the scroll offset {} a second time; the "
                                    "scroll would never end",
                                    next.dump()),
                        200);
    }
    offset_ = std::move(next);
  }
  const Value& offset() const noexcept { return offset_; }

 private:
  Value offset_;
  host::TextHashSet seen_;
};

std::string point_key(const Value& point) {
  const Value& id = host::at_key(point, "id");
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// The points a search has been handed. A server that hands out a page of points it sent before,
// and nothing new, would keep the search going forever: such a page ends it with an error.
class PointsSeen {
 public:
  explicit PointsSeen(std::string_view walk) : walk_(walk) {}
  // Whether `point` is new to the walk, remembering it.
  bool add(const Value& point) { return seen_.insert(point_key(point)).second; }
  // Raises QdrantError when a page of points held none that was new.
  void require_new(std::size_t page_size, std::size_t new_points) const {
    if (page_size == 0 || new_points > 0) return;
    throw QdrantError(fmt::format("Qdrant returned a page of {} points it had sent before; the {} "
                                  "would never end",
                                  page_size, walk_),
                      200);
  }

 private:
  std::string_view walk_;
  host::TextHashSet seen_;
};

RecordRef decode(Value& point) {
  auto payload = point.find("payload");
  if (payload == point.end()) {
    throw QdrantError(fmt::format("Qdrant sent point {} without its payload", point_key(point)),
                      200);
  }
  return std::make_shared<const MemoryRecord>(internal::from_payload(std::move(*payload)));
}

// Whether the record behind a payload holding only "created_at" and "ttl" has expired; one
// without a time to live (its "ttl" null or absent) never does.
bool expired(const Value& payload) {
  const Value* ttl = host::find_key(payload, "ttl");
  if (ttl == nullptr || ttl->is_null()) return false;
  MemoryRecord probe;
  probe.created_at =
      host::Timestamp::fromisoformat(host::as_string(host::at_key(payload, "created_at")));
  probe.ttl = host::as_int(*ttl);
  return probe.is_expired();
}

// Points judged expired, grouped by the age and lifetime they were judged on.
class ExpiredPoints {
 public:
  void add(const Value& point, const Value& payload) {
    Value judged =
        Value::array({host::at_key(payload, "created_at"), host::at_key(payload, "ttl")});
    Group& group = groups_.try_emplace(judged.dump(), Group{judged, Value::array()}).first->second;
    group.ids.push_back(host::at_key(point, "id"));
  }
  bool empty() const noexcept { return groups_.empty(); }

  // Holds for a point that still has the age and lifetime it was judged on: the server checks it
  // as it deletes, so a record put again since it was read is kept.
  Value still_as_read() const {
    Value either = Value::array();
    for (const auto& [key, group] : groups_) {
      either.push_back(Value{
          {"must", Value::array({Value{{"has_id", group.ids}}, match("created_at", group.judged[0]),
                                 match("ttl", group.judged[1])})}});
    }
    return Value{{"should", std::move(either)}};
  }

 private:
  struct Group {
    Value judged;  // [created_at, ttl]
    Value ids;
  };
  std::map<std::string, Group> groups_;  // by the judged values' text
};

bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "::1" || host->starts_with("127."));
}

logging::NamedLogger& logger() {
  static const auto named = logging::get_named_logger("korvel.memory.backend.qdrant");
  return *named;
}

}  // namespace

QdrantBackend::QdrantBackend(QdrantOptions options) : options_(std::move(options)) {
  if (options_.vector_size < 1) {
    throw ValueError(
        fmt::format("QdrantBackend vector_size must be at least 1, got {}", options_.vector_size));
  }
  if (options_.page_size < 1) {
    throw ValueError(
        fmt::format("QdrantBackend page_size must be at least 1, got {}", options_.page_size));
  }
  options_.url = providers::internal::without_trailing_slashes(options_.url);
  if (options_.api_key) {
    const auto parts = infrastructure::http::parse_url(options_.url);
    if (parts.scheme == "http" && !is_loopback_host(parts.hostname())) {
      logger().warning(fmt::format(
          "QdrantBackend sends its API key over plain http to {}: anyone on the way can read it; "
          "use an https url",
          parts.hostname().value_or("")));
    }
  }
  client_ = std::make_unique<internal::RestClient>(internal::RestSettings{
      .url = options_.url,
      .collection = options_.collection,
      .api_key = options_.api_key,
      .timeout_ms = options_.timeout_ms,
      .connect_timeout_ms = options_.connect_timeout_ms,
  });
}

QdrantBackend::~QdrantBackend() = default;

std::string QdrantBackend::point_id(std::string_view tenant, std::string_view id) {
  std::string name;
  name.reserve(tenant.size() + 1 + id.size());
  name.append(tenant).push_back('\0');
  name.append(id);
  return host::uuid5(POINT_NAMESPACE, name);
}

std::int64_t QdrantBackend::page_size_for(std::optional<std::int64_t> wanted) const {
  return wanted ? std::clamp<std::int64_t>(*wanted, 1, options_.page_size) : options_.page_size;
}

async::Task<void> QdrantBackend::ensure_collection() {
  if (ensured_) co_return;
  auto held = co_await ensure_lock_.scoped();
  if (ensured_) co_return;
  std::optional<Value> info = co_await client_->collection_info();
  if (!info) {
    Value config{{"vectors", Value{{std::string(VECTOR_NAME), Value{{"size", options_.vector_size},
                                                                    {"distance", "Cosine"}}}}}};
    try {
      co_await client_->create_collection(std::move(config));
    } catch (const QdrantError& e) {
      if (e.status() != 409) throw;  // 409: another client created it meanwhile
    }
    info = co_await client_->collection_info();
    if (!info) {
      throw QdrantError(fmt::format("Qdrant collection {} is missing right after it was created",
                                    host::repr_string(options_.collection)),
                        404);
    }
  }

  const Value* params = nullptr;
  if (const Value* config = host::find_key(*info, "config"); config && config->is_object()) {
    params = host::find_key(*config, "params");
  }
  const Value* vectors =
      params && params->is_object() ? host::find_key(*params, "vectors") : nullptr;
  const Value* ours =
      vectors && vectors->is_object() ? host::find_key(*vectors, VECTOR_NAME) : nullptr;
  const Value* size = ours && ours->is_object() ? host::find_key(*ours, "size") : nullptr;
  if (size == nullptr || !size->is_number_integer()) {
    throw ValueError(fmt::format(
        "Qdrant collection {} holds no vector named {}: it was made for another layout; name "
        "another collection or re-create this one",
        host::repr_string(options_.collection), host::repr_string(VECTOR_NAME)));
  }
  if (size->get<std::int64_t>() != options_.vector_size) {
    throw ValueError(fmt::format(
        "Qdrant collection {} holds vectors of {} numbers, not the {} of vector_size; set "
        "vector_size to {} or name another collection",
        host::repr_string(options_.collection), size->get<std::int64_t>(), options_.vector_size,
        size->get<std::int64_t>()));
  }

  const Value* schema = host::find_key(*info, "payload_schema");
  for (std::string_view key : INDEXED_KEYS) {
    if (schema && schema->is_object() && schema->contains(key)) continue;
    co_await client_->create_keyword_index(std::string(key));
  }
  ensured_ = true;
}

async::Task<void> QdrantBackend::do_put(MemoryRecord record) {
  const bool has_vector = record.embedding && !record.embedding->empty();
  if (has_vector && static_cast<std::int64_t>(record.embedding->size()) != options_.vector_size) {
    throw ValueError(fmt::format(
        "embedding of memory {} has {} numbers; the Qdrant collection {} holds vectors of {}",
        host::repr_string(record.id), record.embedding->size(),
        host::repr_string(options_.collection), options_.vector_size));
  }
  co_await ensure_collection();
  Value vector = Value::object();
  if (has_vector) vector[std::string(VECTOR_NAME)] = *record.embedding;
  Value point{{"id", point_id(record.tenant, record.id)},
              {"vector", std::move(vector)},
              {"payload", internal::to_payload(record)}};
  co_await client_->upsert(Value::array({std::move(point)}));
}

async::Task<RecordRef> QdrantBackend::do_get(std::string id, std::string tenant) {
  co_await ensure_collection();
  auto points = co_await client_->retrieve({point_id(tenant, id)}, true);
  if (points.empty()) co_return nullptr;
  RecordRef record = decode(points.front());
  if (record->tenant != tenant || record->id != id || record->is_expired()) co_return nullptr;
  co_return record;
}

async::Task<std::vector<RecordRef>> QdrantBackend::do_get_batch(std::vector<std::string> ids,
                                                                std::string tenant) {
  std::vector<RecordRef> out;
  host::TextHashSet asked;
  std::vector<std::string> point_ids;
  for (const auto& id : ids) {
    if (asked.insert(id).second) point_ids.push_back(point_id(tenant, id));
  }
  if (point_ids.empty()) co_return out;
  co_await ensure_collection();
  host::TextHashMap<RecordRef> found;
  const auto page = static_cast<std::size_t>(options_.page_size);
  for (std::size_t start = 0; start < point_ids.size(); start += page) {
    const auto end = std::min(point_ids.size(), start + page);
    auto points = co_await client_->retrieve(
        std::vector<std::string>(point_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                 point_ids.begin() + static_cast<std::ptrdiff_t>(end)),
        true);
    for (auto& point : points) {
      RecordRef record = decode(point);
      if (record->tenant == tenant && !record->is_expired()) found.emplace(record->id, record);
    }
  }
  asked.clear();
  for (const auto& id : ids) {
    if (!asked.insert(id).second) continue;
    if (auto hit = found.find(id); hit != found.end()) out.push_back(hit->second);
  }
  co_return out;
}

async::Task<bool> QdrantBackend::do_delete(std::string id, std::string tenant) {
  co_await ensure_collection();
  std::string point = point_id(tenant, id);
  auto points = co_await client_->retrieve({point}, false);
  if (points.empty()) co_return false;
  co_await client_->delete_points({std::move(point)});
  co_return true;
}

async::Task<std::vector<RecordRef>> QdrantBackend::do_query(QueryOptions options) {
  std::vector<RecordRef> out;
  if (options.limit && *options.limit == 0) co_return out;
  co_await ensure_collection();
  Value conditions = tenant_conditions(options.tenant.value_or(std::string(DEFAULT_TENANT)));
  if (!options.types.empty()) {
    Value values = Value::array();
    for (MemoryType type : options.types) values.push_back(host::to_string(type));
    conditions.push_back(
        Value{{"key", "memory_type"}, {"match", Value{{"any", std::move(values)}}}});
  }
  const Value filter = all_of(std::move(conditions));
  const internal::TimeWindow window(options);
  const std::int64_t page_size = page_size_for(options.limit);
  // Expired points are skipped before the limit counts a record, so the limit is filled from
  // live records whenever they exist.
  ScrollWalk walk;
  do {
    ScrollPage page =
        co_await client_->scroll(scroll_request(filter, page_size, walk.offset(), true));
    for (auto& point : page.points) {
      RecordRef record = decode(point);
      if (record->is_expired() || !window.admits(record->created_at)) continue;
      out.push_back(std::move(record));
      if (options.limit && static_cast<std::int64_t>(out.size()) >= *options.limit) co_return out;
    }
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  co_return out;
}

async::Task<std::int64_t> QdrantBackend::do_count(std::optional<std::string> tenant) {
  co_await ensure_collection();
  // The points with a lifetime are read (their age and lifetime only) and judged here; then the
  // server counts, in one request, every point but those judged expired. A point the walk passed
  // without reading had no lifetime then (or was not there yet) and is counted as it stands at
  // the end: each record is counted once, on what it held at one moment of the count, whatever
  // lifetime it gains or loses meanwhile.
  const Value timed = timed_filter(tenant);
  const Value selector = Value::array({"created_at", "ttl"});
  const std::size_t most_left_out =
      COUNT_PAGES_LEFT_OUT * std::min(COUNT_MOST_IDS_LEFT_OUT / COUNT_PAGES_LEFT_OUT,
                                      static_cast<std::size_t>(options_.page_size));
  Value expired_ids = Value::array();
  ScrollWalk walk;
  do {
    ScrollPage page = co_await client_->scroll(
        scroll_request(timed, options_.page_size, walk.offset(), selector));
    for (const auto& point : page.points) {
      if (expired(host::at_key(point, "payload"))) expired_ids.push_back(host::at_key(point, "id"));
    }
    // Too many to name in one request (expired points no sweep has removed): every point is
    // read and judged instead.
    if (expired_ids.size() > most_left_out) {
      co_return co_await count_reading_every_point(tenant);
    }
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  Value rest;  // stays null, no filter, for every point of every tenant
  if (tenant) rest["must"] = tenant_conditions(tenant);
  if (!expired_ids.empty()) {
    rest["must_not"] = Value::array({Value{{"has_id", std::move(expired_ids)}}});
  }
  co_return co_await client_->count(std::move(rest));
}

async::Task<std::int64_t> QdrantBackend::count_reading_every_point(
    std::optional<std::string> tenant) {
  // One walk over every point, each judged on the age and lifetime it was read with.
  const Value filter = all_of(tenant_conditions(tenant));
  const Value selector = Value::array({"created_at", "ttl"});
  std::int64_t n = 0;
  ScrollWalk walk;
  do {
    ScrollPage page = co_await client_->scroll(
        scroll_request(filter, options_.page_size, walk.offset(), selector));
    for (const auto& point : page.points) {
      if (!expired(host::at_key(point, "payload"))) ++n;
    }
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  co_return n;
}

async::Task<std::vector<RecordRef>> QdrantBackend::do_entries(std::optional<std::string> tenant) {
  co_await ensure_collection();
  const Value filter = all_of(tenant_conditions(tenant));
  std::vector<RecordRef> out;
  ScrollWalk walk;
  do {
    ScrollPage page =
        co_await client_->scroll(scroll_request(filter, options_.page_size, walk.offset(), true));
    for (auto& point : page.points) out.push_back(decode(point));
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  co_return out;
}

async::Task<std::int64_t> QdrantBackend::do_delete_expired(std::optional<std::string> tenant) {
  co_await ensure_collection();
  const Value timed = timed_filter(tenant);
  const Value selector = Value::array({"created_at", "ttl"});
  std::int64_t removed = 0;
  // Each page's expired points go before the next page is read; the next page starts at an id
  // past them, so deleting does not disturb the walk.
  ScrollWalk walk;
  do {
    ScrollPage page = co_await client_->scroll(
        scroll_request(timed, options_.page_size, walk.offset(), selector));
    ExpiredPoints doomed;
    for (const auto& point : page.points) {
      const Value& payload = host::at_key(point, "payload");
      if (expired(payload)) doomed.add(point, payload);
    }
    if (!doomed.empty()) {
      // The delete reports no number: what holds the judged values just before it is what it
      // removes. A record put again since it was read is neither removed nor counted.
      const Value still = doomed.still_as_read();
      removed += co_await client_->count(still);
      co_await client_->delete_matching(still);
    }
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  co_return removed;
}

async::Task<std::int64_t> QdrantBackend::do_clear(std::optional<std::string> tenant) {
  co_await ensure_collection();
  const Value filter = all_of(tenant_conditions(tenant));
  std::int64_t removed = 0;
  // Each page goes before the next is read, which starts at an id past it: points put again
  // behind the walk stay, and every point stored before the clear began is reached once.
  ScrollWalk walk;
  do {
    ScrollPage page =
        co_await client_->scroll(scroll_request(filter, options_.page_size, walk.offset(), false));
    std::vector<std::string> ids;
    ids.reserve(page.points.size());
    for (const auto& point : page.points) ids.push_back(point_key(point));
    removed += static_cast<std::int64_t>(ids.size());
    if (!ids.empty()) co_await client_->delete_points(std::move(ids));
    walk.advance(std::move(page.next_offset));
  } while (!walk.offset().is_null());
  co_return removed;
}

async::Task<std::vector<RecordRef>> QdrantBackend::do_search(std::vector<double> embedding,
                                                             SearchOptions options) {
  std::vector<RecordRef> out;
  co_await ensure_collection();
  const std::string tenant = options.tenant.value_or(std::string(DEFAULT_TENANT));
  const Value filter = all_of(tenant_conditions(tenant));
  if (static_cast<std::int64_t>(embedding.size()) != options_.vector_size) {
    const std::int64_t stored = co_await client_->count(filter);
    if (stored == 0) co_return out;
    throw errors::MemoryEmbeddingDimensionError(static_cast<std::int64_t>(embedding.size()),
                                                {options_.vector_size}, stored);
  }
  if (options.limit == 0) co_return out;
  Value request{{"vector", Value{{"name", VECTOR_NAME}, {"vector", std::move(embedding)}}},
                {"filter", filter},
                {"with_payload", true}};
  if (options.score_threshold) request["score_threshold"] = *options.score_threshold;
  // Expired records are dropped after the server ranked them; the next ones are asked for until
  // the limit is filled or the server has no more.
  std::int64_t offset = 0;
  PointsSeen ranked("search");
  while (true) {
    const std::int64_t wanted = options.limit - static_cast<std::int64_t>(out.size());
    request["limit"] = wanted;
    request["offset"] = offset;
    auto points = co_await client_->search(request);
    std::size_t fresh = 0;
    for (auto& point : points) {
      if (!ranked.add(point)) continue;  // ranked again after writes moved the ranking
      ++fresh;
      RecordRef record = decode(point);
      if (!record->is_expired()) out.push_back(std::move(record));
    }
    ranked.require_new(points.size(), fresh);
    offset += static_cast<std::int64_t>(points.size());
    if (static_cast<std::int64_t>(points.size()) < wanted ||
        static_cast<std::int64_t>(out.size()) >= options.limit) {
      break;
    }
  }
  co_return out;
}

}  // namespace korvel::memory::backend
