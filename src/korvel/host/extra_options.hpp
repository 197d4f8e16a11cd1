// Extra named options: the open-ended `name=value` options an operation accepts beside its own
// parameters, carried as a `Value` map.
//
// An option may not reuse the name of one of the operation's own parameters (a caller could
// otherwise pass one argument twice with two meanings); `check_extra_options` refuses that, and
// `ExtraOptions` does it when an operation's options are built.
//
//   check_extra_options(extra, {"message", "code", "provider"}, "ResponseAdaptationError");
//   // extra = {"provider": "x"}  ->  TypeError
//
//   struct SearchSignature {
//     static constexpr std::string_view callee = "SearchEngine.search";
//     static std::vector<std::string_view> parameters() { return {"index", "query", "limit"}; }
//   };
//   using SearchFilters = ExtraOptions<SearchSignature>;
//   SearchFilters filters = Value{{"lang", "en"}};   // {"limit": 3} would raise TypeError
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::host {

// Accepts null (no options) or a map whose keys are none of `parameters`. Raises TypeError naming
// `callee` when `options` is any other kind of value, or naming the first key that repeats a
// parameter.
void check_extra_options(const Value& options, const std::vector<std::string_view>& parameters,
                         std::string_view callee);

// The extra named options of one operation, described by `Signature` (its `callee` name and its
// own `parameters()`): always a map (empty when none were given), checked when built.
template <class Signature>
class ExtraOptions {
 public:
  // Raises TypeError as `check_extra_options` does.
  ExtraOptions(Value options = nullptr)  // NOLINT(google-explicit-constructor)
      : options_(options.is_null() ? Value::object() : std::move(options)) {
    // No options is the common case (every model call of an agent loop): it has nothing to
    // check, so the parameter list is not built for it.
    if (!options_.is_object() || !options_.empty())
      check_extra_options(options_, Signature::parameters(), Signature::callee);
  }

  const Value& map() const noexcept { return options_; }

 private:
  Value options_;
};

}  // namespace korvel::host
