// Replacement templates of `Regex::sub` ("\1", "\g<name>", escapes), parsed once per call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::host::internal {

// One piece of a replacement: literal text, or the text of a group.
struct TemplatePart {
  std::string literal;
  std::optional<std::size_t> group;
};

// The parts of `replacement`. `group_count` bounds numeric references; `group_number` resolves
// a name (nullopt when unknown). Raises ValueError for a malformed template or a reference past
// the last group, IndexError for an unknown group name.
std::vector<TemplatePart> parse_replacement(
    std::string_view replacement, std::size_t group_count,
    const std::function<std::optional<std::size_t>(std::string_view)>& group_number);

}  // namespace korvel::host::internal
