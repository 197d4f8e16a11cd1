#include "korvel/runtime/workflow/channels.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::workflow {
namespace {

using host::Value;

[[noreturn]] void not_iterable(const Value& value) {
  throw host::TypeError(fmt::format("'{}' object is not iterable", host::type_name(value)));
}

// The elements a sequence yields when iterated: a list's elements, a text's code points, a
// map's keys.
void extend_with_elements(Value& list, const Value& sequence) {
  if (sequence.is_array()) {
    for (const Value& element : sequence) list.push_back(element);
  } else if (sequence.is_string()) {
    for (char32_t point : host::unicode::to_code_points(sequence.get_ref<const std::string&>())) {
      list.push_back(host::unicode::from_code_points(std::u32string_view(&point, 1)));
    }
  } else if (sequence.is_object()) {
    for (const auto& [key, unused] : sequence.items()) list.push_back(key);
  } else {
    not_iterable(sequence);
  }
}

Value last(const Value&, const Value& incoming) { return incoming; }

void append_into(Value& list, const Value& incoming) {
  if (incoming.is_array()) {
    for (const Value& element : incoming) list.push_back(element);
  } else {
    list.push_back(incoming);
  }
}

Value append(const Value& current, const Value& incoming) {
  Value out = Value::array();
  if (!current.is_null()) extend_with_elements(out, current);
  append_into(out, incoming);
  return out;
}

using BuiltinReducer = Value (*)(const Value&, const Value&);

bool is_builtin(const Reducer& fn, BuiltinReducer builtin) {
  const BuiltinReducer* target = fn.target<BuiltinReducer>();
  return target != nullptr && *target == builtin;
}

// Numbers as the host adds them: a bool counts 1 or 0.
bool numeric(const Value& value) { return value.is_boolean() || host::is_number(value); }

std::int64_t integer_of(const Value& value) {
  return value.is_boolean() ? static_cast<std::int64_t>(value.get<bool>()) : host::as_int(value);
}

double float_of(const Value& value) {
  return value.is_boolean() ? static_cast<double>(value.get<bool>()) : host::as_float(value);
}

Value plus(const Value& left, const Value& right) {
  if (numeric(left) && numeric(right)) {
    if (host::is_float(left) || host::is_float(right)) return float_of(left) + float_of(right);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(integer_of(left), integer_of(right), &sum)) {
      throw host::OverflowError("integer sum does not fit in 64 bits");
    }
    return sum;
  }
  if (left.is_string() && right.is_string()) {
    return left.get_ref<const std::string&>() + right.get_ref<const std::string&>();
  }
  if (left.is_array() && right.is_array()) {
    Value out = left;
    for (const Value& element : right) out.push_back(element);
    return out;
  }
  throw host::TypeError(fmt::format("unsupported operand type(s) for +: '{}' and '{}'",
                                    host::type_name(left), host::type_name(right)));
}

Value add(const Value& current, const Value& incoming) {
  if (host::truthy(current)) return plus(current, incoming);
  // An empty text or list joined with one of its own kind concatenates, so a list channel
  // seeded with [] takes its first write.
  if ((current.is_string() && incoming.is_string()) ||
      (current.is_array() && incoming.is_array())) {
    return incoming;
  }
  return plus(Value(0), incoming);
}

// Writes the entries of `source` (a map, or a sequence of key/value pairs) into `target`.
void update_from(Value& target, const Value& source) {
  if (source.is_object()) {
    for (const auto& [key, value] : source.items()) target[key] = value;
    return;
  }
  if (source.is_string()) {
    if (source.get_ref<const std::string&>().empty()) return;
    throw host::ValueError("dictionary update sequence element #0 has length 1; 2 is required");
  }
  if (!source.is_array()) not_iterable(source);
  for (std::size_t i = 0; i < source.size(); ++i) {
    const Value& pair = source[i];
    if (!pair.is_array()) {
      throw host::TypeError(
          fmt::format("cannot convert dictionary update sequence element #{} to a sequence", i));
    }
    if (pair.size() != 2) {
      throw host::ValueError(fmt::format(
          "dictionary update sequence element #{} has length {}; 2 is required", i, pair.size()));
    }
    if (!pair[0].is_string()) {
      throw host::TypeError(
          fmt::format("channel map keys must be str, got {}", host::type_name(pair[0])));
    }
    target[pair[0].get<std::string>()] = pair[1];
  }
}

Value merge(const Value& current, const Value& incoming) {
  Value out = Value::object();
  if (host::truthy(current)) update_from(out, current);
  update_from(out, incoming);
  return out;
}

struct ReducerTable {
  std::shared_mutex mutex;
  host::OrderedMap<std::string, Reducer> entries;
};

ReducerTable& table() {
  static ReducerTable* instance = [] {
    auto* fresh = new ReducerTable;  // never destroyed: hosts may register during shutdown
    fresh->entries.insert_or_assign("last", Reducer(last));
    fresh->entries.insert_or_assign("append", Reducer(append));
    fresh->entries.insert_or_assign("add", Reducer(add));
    fresh->entries.insert_or_assign("merge", Reducer(merge));
    return fresh;
  }();
  return *instance;
}

}  // namespace

void register_reducer(std::string name, Reducer fn) {
  ReducerTable& reducers = table();
  std::unique_lock lock(reducers.mutex);
  reducers.entries.insert_or_assign(std::move(name), std::move(fn));
}

Reducer get_reducer(std::string_view name) {
  ReducerTable& reducers = table();
  std::shared_lock lock(reducers.mutex);
  if (const Reducer* fn = reducers.entries.get(std::string(name))) return *fn;
  throw host::ValueError("unknown channel reducer: " + host::repr_string(name));
}

std::optional<std::string> validate_reducers(
    const host::OrderedMap<std::string, std::string>& reducers) {
  ReducerTable& registered = table();
  std::shared_lock lock(registered.mutex);
  for (const auto& [channel, name] : reducers) {
    if (!registered.entries.contains(name)) return name;
  }
  return std::nullopt;
}

void apply_writes(Value& channels, const Value& writes,
                  const host::OrderedMap<std::string, std::string>& reducers) {
  static const Value none;
  for (const auto& [channel, incoming] : writes.items()) {
    const std::string* declared = reducers.get(channel);
    const Reducer fn = get_reducer(declared ? std::string_view(*declared) : "last");
    Value* current = host::find_key(channels, channel) ? &channels[channel] : nullptr;
    // The channel map owns its list alone, so the built-in "append" grows it in place rather
    // than copying it on every write.
    if (current && current->is_array() && is_builtin(fn, append)) {
      append_into(*current, incoming);
      continue;
    }
    Value next = fn(current ? *current : none, incoming);
    channels[channel] = std::move(next);
  }
}

}  // namespace korvel::runtime::workflow
