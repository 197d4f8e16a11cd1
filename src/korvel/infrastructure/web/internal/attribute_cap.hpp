// Making the attributes of a start tag past a cap unreadable before the HTML parser reads the
// markup. The parser checks each attribute of a tag against all earlier ones, so one tag with
// tens of thousands of attributes costs seconds; its start-tag event comes too late to cap that.
//
//   std::optional<std::string> capped = cap_attributes(html, 128);
//   parse(capped ? *capped : html);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::infrastructure::web::internal {

// `html` with each attribute past the `max_attributes`-th of a start tag made into text the
// parser drops, by a '#' before its name; none when no tag has more (the common case, which
// copies nothing). Attributes are read as the parser reads them, and a start tag may begin at
// every '<' before a letter: markup the parser may read otherwise (a comment, script or style
// content, a quoted value) hides no tag from the cap, and attribute-like text past the cap in it
// gets its '#' too. Nothing is removed, so no end of a comment, a script or a value is lost.
std::optional<std::string> cap_attributes(std::string_view html, std::size_t max_attributes);

}  // namespace korvel::infrastructure::web::internal
