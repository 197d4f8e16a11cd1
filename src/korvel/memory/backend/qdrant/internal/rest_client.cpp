#include "korvel/memory/backend/qdrant/internal/rest_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/memory/backend/qdrant/qdrant_error.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"

namespace korvel::memory::backend::internal {
namespace {

namespace http = infrastructure::http;

// The longest piece of a server's explanation kept in an error message.
constexpr std::size_t kMaxExplanationBytes = 500;

std::string cut(std::string text) {
  if (text.size() <= kMaxExplanationBytes) return text;
  std::size_t end = kMaxExplanationBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

// What the server said went wrong: its {"status": {"error": ...}} text, else the body itself.
std::string explanation(const std::string& body) {
  try {
    const Value reply = host::json_loads(body);
    if (const Value* status = host::find_key(reply, "status"); status && status->is_object()) {
      if (const Value* error = host::find_key(*status, "error"); error && error->is_string()) {
        return cut(error->get<std::string>());
      }
    }
  } catch (const ValueError&) {
  }
  return cut(body);
}

Value id_list(std::vector<std::string> ids) {
  Value list = Value::array();
  for (auto& id : ids) list.push_back(std::move(id));
  return list;
}

}  // namespace

RestClient::RestClient(RestSettings settings)
    : settings_(std::move(settings)),
      collection_path_("/collections/" +
                       providers::internal::percent_encode_segment(settings_.collection)) {}

async::Task<std::optional<Value>> RestClient::call(std::string method, std::string path, Value body,
                                                   bool missing_ok) const {
  http::HttpRequest request{
      .method = method,
      .url = settings_.url + path,
      .headers = {{"Accept", "application/json"}},
      .timeout_ms = settings_.timeout_ms,
      .connect_timeout_ms = settings_.connect_timeout_ms,
      .read_timeout_ms = settings_.timeout_ms,
      // Each call reads, or writes what a repeat leaves as it is (points by id, deletes): the
      // server may get it twice.
      .retry_safe = true,
  };
  if (!body.is_null()) {
    request.headers.add("Content-Type", "application/json");
    request.body = host::json_dumps(body, {.ensure_ascii = false, .allow_nan = false});
  }
  if (settings_.api_key) request.headers.add("api-key", *settings_.api_key);
  http::Headers sent_headers = request.headers;
  const http::HttpResponse response = co_await http_.request(std::move(request));
  const std::string shown = method + " " + path.substr(0, path.find('?'));
  if (response.status == 404 && missing_ok) co_return std::nullopt;
  if (response.status >= 300) {
    throw QdrantError(fmt::format("Qdrant refused {} with status {}: {}", shown, response.status,
                                  explanation(providers::internal::mask_sent_credentials(
                                      response.body, sent_headers))),
                      response.status, response.retry_safe);
  }
  Value reply;
  try {
    reply = host::json_loads(response.body);
  } catch (const ValueError& e) {
    throw QdrantError(
        fmt::format("Qdrant answered {} with a body that is not JSON: {}", shown, e.what()),
        response.status, response.retry_safe);
  }
  auto result = reply.find("result");
  if (result == reply.end()) {
    throw QdrantError(fmt::format("Qdrant answered {} without a result", shown), response.status,
                      response.retry_safe);
  }
  co_return std::move(*result);
}

async::Task<std::optional<Value>> RestClient::collection_info() const {
  co_return co_await call("GET", collection_path_, Value(), /*missing_ok=*/true);
}

async::Task<void> RestClient::create_collection(Value config) const {
  co_await call("PUT", collection_path_, std::move(config));
}

async::Task<void> RestClient::create_keyword_index(std::string field) const {
  co_await call("PUT", collection_path_ + "/index?wait=true",
                Value{{"field_name", std::move(field)}, {"field_schema", "keyword"}});
}

async::Task<void> RestClient::upsert(Value points) const {
  co_await call("PUT", collection_path_ + "/points?wait=true",
                Value{{"points", std::move(points)}});
}

async::Task<std::vector<Value>> RestClient::retrieve(std::vector<std::string> ids,
                                                     Value with_payload) const {
  auto result = co_await call("POST", collection_path_ + "/points",
                              Value{{"ids", id_list(std::move(ids))},
                                    {"with_payload", std::move(with_payload)},
                                    {"with_vector", false}});
  std::vector<Value> points;
  if (result && result->is_array()) {
    for (auto& point : *result) points.push_back(std::move(point));
  }
  co_return points;
}

async::Task<ScrollPage> RestClient::scroll(Value request) const {
  request["with_vector"] = false;
  auto result = co_await call("POST", collection_path_ + "/points/scroll", std::move(request));
  ScrollPage page;
  if (auto points = result->find("points"); points != result->end() && points->is_array()) {
    for (auto& point : *points) page.points.push_back(std::move(point));
  }
  if (auto next = result->find("next_page_offset"); next != result->end()) {
    page.next_offset = std::move(*next);
  }
  co_return page;
}

async::Task<std::vector<Value>> RestClient::search(Value request) const {
  request["with_vector"] = false;
  auto result = co_await call("POST", collection_path_ + "/points/search", std::move(request));
  std::vector<Value> points;
  if (result->is_array()) {
    for (auto& point : *result) points.push_back(std::move(point));
  }
  co_return points;
}

async::Task<std::int64_t> RestClient::count(Value filter) const {
  Value request{{"exact", true}};
  if (!filter.is_null()) request["filter"] = std::move(filter);
  auto result = co_await call("POST", collection_path_ + "/points/count", std::move(request));
  const Value* n = host::find_key(*result, "count");
  if (n == nullptr || !n->is_number_integer()) {
    throw QdrantError("Qdrant answered a count without a number", 200);
  }
  co_return n->get<std::int64_t>();
}

async::Task<void> RestClient::delete_points(std::vector<std::string> ids) const {
  co_await call("POST", collection_path_ + "/points/delete?wait=true",
                Value{{"points", id_list(std::move(ids))}});
}

async::Task<void> RestClient::delete_matching(Value filter) const {
  co_await call("POST", collection_path_ + "/points/delete?wait=true",
                Value{{"filter", std::move(filter)}});
}

}  // namespace korvel::memory::backend::internal
