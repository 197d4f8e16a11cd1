// A condition split once into its key, its test and its expected text, so a router that tests
// the same condition on every run trims and unquotes it only the first time.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow::internal {

struct Condition {
  enum class Test { truth, equal, not_equal };
  Test test = Test::truth;
  std::string key;       // trimmed
  std::string expected;  // trimmed and unquoted; empty for a truth test
};

// Splits `text` on its first "==", else its first "!=", else reads it as a bare key. ValueError
// when `text` is ill-formed UTF-8.
Condition parse_condition(std::string_view text);

// Whether `condition` holds over `layers` looked up as one map, a later layer's entry hiding an
// earlier one's; null layers are skipped.
bool holds(const Condition& condition, std::initializer_list<const korvel::host::Value*> layers);

// Parsed conditions by their text. A text always parses alike, so an entry never goes stale;
// past `kCapacity` texts the cache starts afresh, so generated conditions cannot grow it without
// bound. Not thread-safe: one per router, on the loop thread.
class ConditionCache {
 public:
  static constexpr std::size_t kCapacity = 256;

  // The parse of `text`, valid until the next call. Raises as `parse_condition`, caching nothing.
  const Condition& get(std::string_view text);

 private:
  std::map<std::string, Condition, std::less<>> parsed_;
};

}  // namespace korvel::runtime::workflow::internal
