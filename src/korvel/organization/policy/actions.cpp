#include "korvel/organization/policy/actions.hpp"

#include <unicode/uchar.h>

#include <string>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/organization/policy/conditions.hpp"

namespace korvel::organization::policy {

namespace {

// `action` as a reader sees it: compatibility forms folded (fullwidth letters, ligatures) and
// the characters that show nothing dropped (format characters such as a zero-width space, a
// byte order mark or a soft hyphen, controls such as NUL, and the other characters text
// renderers ignore: variation selectors, the combining grapheme joiner, Hangul fillers).
std::string as_shown(std::string_view action) {
  std::u32string shown;
  for (const char32_t c : unicode::to_code_points(unicode::nfkc(action))) {
    const auto code_point = static_cast<UChar32>(c);
    const auto type = u_charType(code_point);
    const bool shows_nothing = type == U_FORMAT_CHAR || type == U_CONTROL_CHAR ||
                               u_hasBinaryProperty(code_point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    if (!shows_nothing) shown.push_back(c);
  }
  return unicode::from_code_points(shown);
}

bool reads_as_deny(std::string_view text) {
  return host::unicode::casefold(host::unicode::strip(text)) == DENY_ACTION;
}

}  // namespace

void check_action(std::string_view rule_id, std::string_view action) {
  if (denies(action)) return;
  if (!reads_as_deny(action) && !reads_as_deny(as_shown(action))) return;
  throw PolicyError("policy rule " + host::repr_string(rule_id) + " has the action " +
                    host::repr_string(action) +
                    ", which would allow what it matches: only the exact text 'deny' refuses");
}

}  // namespace korvel::organization::policy
