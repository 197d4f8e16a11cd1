#include "korvel/runtime/workflow/channels.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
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

using BuiltinReducer = Value (*)(const Value&, const Value&);

// A registered reducer. `builtin` names the library function `fn` wraps, if any, so a write calls
// it without copying `fn`, and the built-in "append" can grow a list in place.
struct Entry {
  Reducer fn;
  BuiltinReducer builtin = nullptr;
};

Entry entry_for(Reducer fn) {
  const BuiltinReducer* target = fn.target<BuiltinReducer>();
  const BuiltinReducer builtin = target != nullptr ? *target : nullptr;
  return Entry{std::move(fn), builtin};
}

struct ReducerTable {
  std::shared_mutex mutex;
  host::OrderedMap<std::string, Entry> entries;
  // Counts registrations, so a thread can reuse what it looked up last while nothing changed.
  std::atomic<std::uint64_t> generation = 0;
};

ReducerTable& table() {
  static ReducerTable* instance = [] {
    auto* fresh = new ReducerTable;  // never destroyed: hosts may register during shutdown
    for (auto [name, fn] : {std::pair{"last", &last}, std::pair{"append", &append},
                            std::pair{"add", &add}, std::pair{"merge", &merge}}) {
      fresh->entries.insert_or_assign(name, entry_for(Reducer(fn)));
    }
    return fresh;
  }();
  return *instance;
}

[[noreturn]] void unknown_reducer(std::string_view name) {
  throw host::ValueError("unknown channel reducer: " + host::repr_string(name));
}

// The reducer registered under `name`, copied out of the table only when a host supplied it (a
// host's reducer may register others, so none runs under the table's lock). A channel takes one
// write after another through the same name, so each thread keeps its last built-in answer until
// the next registration.
Entry resolve(std::string_view name) {
  struct Remembered {
    std::uint64_t generation = 0;
    std::string name;
    BuiltinReducer builtin = nullptr;
  };
  thread_local Remembered remembered;
  ReducerTable& reducers = table();
  const std::uint64_t generation = reducers.generation.load(std::memory_order_acquire);
  if (remembered.builtin != nullptr && remembered.generation == generation &&
      remembered.name == name) {
    return Entry{.builtin = remembered.builtin};
  }
  std::shared_lock lock(reducers.mutex);
  const Entry* found = reducers.entries.get(name);
  if (found == nullptr) unknown_reducer(name);
  if (found->builtin == nullptr) return *found;
  remembered.generation = generation;
  remembered.name = name;
  remembered.builtin = found->builtin;
  return Entry{.builtin = found->builtin};
}

// The reducer name `channel` declares in `reducers`, if any. A run declares a handful of
// channels, and comparing a few names costs less than hashing one.
const std::string* declared_reducer(const host::OrderedMap<std::string, std::string>& reducers,
                                    const std::string& channel) {
  constexpr std::size_t kScanned = 8;
  if (reducers.size() > kScanned) return reducers.get(channel);
  for (const auto& [name, reducer] : reducers) {
    if (name == channel) return &reducer;
  }
  return nullptr;
}

}  // namespace

void register_reducer(std::string name, Reducer fn) {
  ReducerTable& reducers = table();
  std::unique_lock lock(reducers.mutex);
  reducers.entries.insert_or_assign(std::move(name), entry_for(std::move(fn)));
  reducers.generation.fetch_add(1, std::memory_order_release);
}

Reducer get_reducer(std::string_view name) {
  ReducerTable& reducers = table();
  std::shared_lock lock(reducers.mutex);
  if (const Entry* found = reducers.entries.get(name)) return found->fn;
  unknown_reducer(name);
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

void apply_write(Value& channels, const std::string& channel, const Value& incoming,
                 const host::OrderedMap<std::string, std::string>& reducers) {
  static const Value none;
  const std::string* declared = declared_reducer(reducers, channel);
  const Entry reducer = resolve(declared ? std::string_view(*declared) : "last");
  const auto found = channels.find(channel);
  Value* current = found != channels.end() ? &*found : nullptr;
  // The channel map owns its list alone, so the built-in "append" grows it in place rather
  // than copying it on every write.
  if (current && current->is_array() && reducer.builtin == append) {
    append_into(*current, incoming);
    return;
  }
  const Value& before = current ? *current : none;
  Value next = reducer.builtin ? reducer.builtin(before, incoming) : reducer.fn(before, incoming);
  if (current) {
    *current = std::move(next);
  } else {
    channels[channel] = std::move(next);
  }
}

void apply_writes(Value& channels, const Value& writes,
                  const host::OrderedMap<std::string, std::string>& reducers) {
  if (writes.is_object()) {
    // The map's own entries: a node writes one or two channels per step, where the generic
    // item view costs more than the fold.
    for (const auto& [channel, incoming] : writes.get_ref<const Value::object_t&>()) {
      apply_write(channels, channel, incoming, reducers);
    }
    return;
  }
  for (const auto& [channel, incoming] : writes.items()) {
    apply_write(channels, channel, incoming, reducers);
  }
}

}  // namespace korvel::runtime::workflow
