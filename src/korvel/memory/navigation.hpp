// What chronological navigation of memory returns: a window of facts in time order.
//
//   NavigationWindow window{.facts = {{.key = "m1", .value = "likes tea",
//                                      .created_at = created, .position = 1}},
//                           .has_older = true};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/timestamp.hpp"

namespace korvel::memory {

// One stored memory as a fact of a window; `position` counts from 1 in window order.
struct NavigatedFact {
  std::string key{};    // the record's id
  std::string value{};  // the record's content
  host::Timestamp created_at{};
  std::int64_t position = 0;
  std::string source_type{};
  std::optional<std::string> session_id{};

  bool operator==(const NavigatedFact&) const = default;
};
BOOST_DESCRIBE_STRUCT(NavigatedFact, (),
                      (key, value, created_at, position, source_type, session_id))

struct NavigationWindow {
  std::vector<NavigatedFact> facts{};
  bool has_older = false;  // older facts exist beyond this window

  bool operator==(const NavigationWindow&) const = default;
};
BOOST_DESCRIBE_STRUCT(NavigationWindow, (), (facts, has_older))

}  // namespace korvel::memory
