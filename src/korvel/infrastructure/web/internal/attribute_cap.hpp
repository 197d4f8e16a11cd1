// Dropping the attributes of a start tag past a cap before the HTML parser reads the markup. The
// parser checks each attribute of a tag against all earlier ones, so one tag with tens of
// thousands of attributes costs seconds; its start-tag event comes too late to cap that.
//
//   std::optional<std::string> capped = cap_attributes(html, 128);
//   parse(capped ? *capped : html);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::infrastructure::web::internal {

// `html` without the attributes past the `max_attributes`-th of each start tag; none when no tag
// has more (the common case, which copies nothing). Tags are found as the parser finds them:
// not inside comments, nor inside script and style content.
std::optional<std::string> cap_attributes(std::string_view html, std::size_t max_attributes);

}  // namespace korvel::infrastructure::web::internal
