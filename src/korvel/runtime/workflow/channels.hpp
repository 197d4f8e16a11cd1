// Channels and reducers: how a node's writes fold into a run's shared channel values.
//
// Each declared channel names a reducer; an undeclared one uses "last". The process-wide reducer
// table starts with "last", "append", "add" and "merge"; hosts add or replace entries from any
// thread, and a registration applies from the next write on.
//
//   using namespace korvel::runtime::workflow;
//   korvel::Value channels = korvel::Value::object();
//   korvel::OrderedMap<std::string, std::string> reducers{{"log", "append"}};
//   apply_writes(channels, korvel::Value{{"log", "a"}, {"status", "done"}}, reducers);
//   // channels: {"log": ["a"], "status": "done"}
//   register_reducer("max", [](const korvel::Value& current, const korvel::Value& incoming) {
//     return current.is_null() || incoming > current ? incoming : current;
//   });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow {

// Folds `incoming` into a channel's `current` value (null when the channel has none yet) and
// answers the new value.
using Reducer = std::function<korvel::host::Value(const korvel::host::Value& current,
                                                  const korvel::host::Value& incoming)>;

// Stores `fn` under `name`, replacing any earlier entry, a built-in one included.
void register_reducer(std::string name, Reducer fn);

// The reducer registered under `name`. Raises ValueError "unknown channel reducer: 'name'".
Reducer get_reducer(std::string_view name);

// The first reducer name among the values of `reducers` (in order) that is not registered, or
// nothing when all are.
std::optional<std::string> validate_reducers(
    const korvel::host::OrderedMap<std::string, std::string>& reducers);

// Folds each entry of the map `writes` into `channels`, in order, through the reducer its channel
// declares in `reducers` ("last" when it declares none). A failing reducer or an unknown name
// raises with the earlier writes applied and the failing one and those after it not.
void apply_writes(korvel::host::Value& channels, const korvel::host::Value& writes,
                  const korvel::host::OrderedMap<std::string, std::string>& reducers);

// Folds the one write `incoming` into `channel` of `channels` as `apply_writes` folds each of
// its entries (for a caller with work of its own between the writes). A failing reducer or an
// unknown name raises with `channels` unchanged.
void apply_write(korvel::host::Value& channels, const std::string& channel,
                 const korvel::host::Value& incoming,
                 const korvel::host::OrderedMap<std::string, std::string>& reducers);

}  // namespace korvel::runtime::workflow
