#include "korvel/memory/contracts.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::memory {

namespace {

void refuse_unless(std::string_view field, const std::string& value, std::string_view accepted) {
  if (value == accepted) return;
  const std::string wanted = host::repr_string(accepted);
  throw ValueError(fmt::format(
      "{0}={1} is declared on MemorySearchQuery but no ordering is implemented: results come back "
      "in {2} order and nothing reads this field. It is refused rather than ignored because "
      "silently returning a different order than the one asked for is a wrong answer. Only "
      "{0}={2} is accepted. To bound results by time use created_after/created_before \u2014 "
      "that filters, it does not sort.",
      field, host::repr_string(value), wanted));
}

}  // namespace

MemorySearchQuery MemorySearchQuery::make(MemorySearchQuery fields) {
  refuse_unless("sort_by", fields.sort_by, "relevance");
  refuse_unless("sort_order", fields.sort_order, "desc");
  return fields;
}

}  // namespace korvel::memory
