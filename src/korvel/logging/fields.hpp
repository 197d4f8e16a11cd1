// Named fields of a structured log call.
//
// `Fields` is an ordered map from field name to value, built from a braced list of pairs or from
// a `Value` map; the order of the call is the order of the output.
//
//   logger.info("prompt_built", {{"messages_count", 3}, {"latency_ms", 1.5}});
//   Fields fields(event.data);   // any Value map
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "korvel/host/value.hpp"

namespace korvel::logging {

class Fields {
 public:
  Fields() = default;
  Fields(std::initializer_list<std::pair<std::string_view, Value>> fields);
  // Raises TypeError when `fields` is neither a map nor null.
  Fields(Value fields);  // NOLINT(google-explicit-constructor): a map passes as fields

  // The fields as a map; null when none were given (an empty call allocates nothing).
  const Value& map() const noexcept { return map_; }
  Value& map() noexcept { return map_; }

 private:
  Value map_;
};

}  // namespace korvel::logging
