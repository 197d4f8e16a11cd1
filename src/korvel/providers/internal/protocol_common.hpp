// Small rules the three vendor protocols share.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::providers::internal {

// Option name -> vendor key, in order; two names may share a key.
using OptionTable = std::vector<std::pair<std::string_view, std::string_view>>;

// The vendor entries for the caller's `options`: for each row present among the options (a null
// value included), its key takes the value unchanged; a later row sharing a key wins and the key
// keeps its first place. Options outside the table are dropped.
Value map_options(const OptionTable& table, const Value& options);

// The model of one call: the options' "model" when it is a non-empty text, else `configured`.
std::string call_model(const Value& options, const std::string& configured);

// The entry `key` of `map` when `map` is a map holding it, else null.
const Value& entry_or_null(const Value& map, std::string_view key);

// The entry `key` of `map`, or `fallback` when absent (a present null stays null).
Value entry_or(const Value& map, std::string_view key, Value fallback);

// `value`, the reply's entry under `key`, when it is a list; TypeError naming the key otherwise.
const Value& as_list(const Value& value, std::string_view key);

// `value`, the reply's entry under `key`, when it is a map; TypeError naming the key otherwise.
// An entry that must hold the answer but holds null, a text or a list is a broken reply, never
// an empty answer.
const Value& as_map(const Value& value, std::string_view key);

// `answer`, a decoded reply, when it is a map; TypeError otherwise.
const Value& as_reply(const Value& answer);

}  // namespace korvel::providers::internal
