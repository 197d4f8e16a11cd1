#include "korvel/memory/backend/qdrant/internal/payload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/float_text.hpp"
#include "korvel/host/json.hpp"

namespace korvel::memory::backend::internal {
namespace {

// An embedding is hundreds of numbers: writing and reading its text straight from and into the
// vector, rather than through a Value of as many nodes, keeps a point's payload cheap. Anything
// off the plain path (a non-finite number, text that is not a flat list of JSON numbers) takes
// the JSON writer and reader, so the text and its errors are theirs.

// The JSON writer's text of a list of finite floats, or none when one is not finite.
std::optional<std::string> float_list_text(const std::vector<double>& values) {
  if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  // Written straight into a buffer with room for the longest form of each number.
  std::string out(host::internal::float_list_repr_capacity(values.size()), '\0');
  out.resize(static_cast<std::size_t>(host::internal::write_float_list_repr(out.data(), values) -
                                      out.data()));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON number starting at `p`, or nullptr when none starts there.
const char* number_end(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p == end || !is_digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    if (++p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  return p;
}

// The numbers of a flat JSON list of numbers, or none for any other text.
std::optional<std::vector<double>> float_list(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_space = [&] {
    while (p < end && is_space(*p)) ++p;
  };
  skip_space();
  if (p == end || *p != '[') return std::nullopt;
  ++p;
  std::vector<double> values;
  // A model's full-precision number and its separator take about twenty characters.
  values.reserve(text.size() / 16);
  skip_space();
  if (p < end && *p == ']') {
    ++p;
  } else {
    while (true) {
      skip_space();
      const char* stop = number_end(p, end);
      if (stop == nullptr) return std::nullopt;
      double value = 0;
      if (std::from_chars(p, stop, value).ec != std::errc()) return std::nullopt;
      // The JSON reader takes "-0" as the integer 0, which converts to +0.0.
      if (value == 0 &&
          std::string_view(p, stop - p).find_first_of(".eE") == std::string_view::npos) {
        value = 0.0;
      }
      values.push_back(value);
      p = stop;
      skip_space();
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == ']') {
        ++p;
        break;
      }
      return std::nullopt;
    }
  }
  skip_space();
  if (p != end) return std::nullopt;
  return values;
}

}  // namespace

Value to_payload(const MemoryRecord& record) {
  std::optional<std::string> embedding_text;
  Value payload;
  if (record.embedding && (embedding_text = float_list_text(*record.embedding))) {
    MemoryRecord rest = record;
    rest.embedding.reset();
    payload = rest.to_dict();
  } else {
    payload = record.to_dict();
  }
  for (std::string_view key : JSON_ENCODED) {
    Value& slot = payload[std::string(key)];
    if (key == "embedding" && embedding_text) {
      slot = std::move(*embedding_text);
    } else {
      slot = host::json_dumps(slot);
    }
  }
  return payload;
}

MemoryRecord from_payload(Value payload) {
  if (!payload.is_object()) {
    throw TypeError(fmt::format("a point payload must be a map, got {}", host::type_name(payload)));
  }
  std::optional<std::vector<double>> embedding;
  for (std::string_view key : JSON_ENCODED) {
    auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) continue;
    const auto& text = found->get_ref<const std::string&>();
    if (key == "embedding" && (embedding = float_list(text))) {
      *found = nullptr;  // filled in below, without a detour through a Value per number
    } else {
      *found = host::json_loads(text);
    }
  }
  if (!payload.contains("metadata")) payload["metadata"] = Value::object();
  if (!payload.contains("tags")) payload["tags"] = Value::array();
  MemoryRecord record = MemoryRecord::from_dict(payload);
  if (embedding) record.embedding = std::move(embedding);
  return record;
}

}  // namespace korvel::memory::backend::internal
