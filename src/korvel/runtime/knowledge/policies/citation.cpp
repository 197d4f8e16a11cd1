#include "korvel/runtime/knowledge/policies/citation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::policies {

const CitationPolicy CITATION_POLICY_INLINE{.format = "inline", .max_citations = 5};
const CitationPolicy CITATION_POLICY_FOOTNOTE{.format = "footnote", .max_citations = 10};
const CitationPolicy CITATION_POLICY_ACADEMIC{
    .format = "academic", .include_metadata = true, .include_accessed_date = true};

CitationAttributes CitationAttributes::of(const contracts::Citation& citation) {
  return {.source_title = citation.source_title,
          .source_id = citation.source_id,
          .page = citation.page,
          .section = citation.section};
}

namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The title when present, else the id when the citation has one (even empty), else "Unknown".
std::string label(const CitationAttributes& citation) {
  if (present(citation.source_title)) return *citation.source_title;
  if (citation.source_id) return *citation.source_id;
  return "Unknown";
}

bool has_page(const CitationAttributes& citation) {
  return citation.page.has_value() && *citation.page != 0;
}

std::string inline_form(const CitationAttributes& citation, const CitationPolicy& policy) {
  std::vector<std::string> parts{label(citation)};
  if (policy.include_metadata && has_page(citation))
    parts.push_back(fmt::format("p.{}", *citation.page));
  return "(" + fmt::format("{}", fmt::join(parts, ", ")) + ")";
}

std::string footnote_form(const CitationAttributes& citation, const CitationPolicy& policy) {
  std::vector<std::string> parts{label(citation)};
  if (policy.include_metadata && present(citation.section)) parts.push_back(*citation.section);
  if (policy.include_metadata && has_page(citation))
    parts.push_back(fmt::format("p.{}", *citation.page));
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string academic_form(const CitationAttributes& citation) {
  const Value* metadata = nullptr;
  if (citation.metadata && citation.metadata->is_object() && !citation.metadata->empty()) {
    metadata = &*citation.metadata;
  }
  std::string author = present(citation.source_title) ? *citation.source_title : "Unknown";
  std::string year = "n.d.";
  if (metadata) {
    if (auto it = metadata->find("author"); it != metadata->end()) author = host::str_form(*it);
    if (auto it = metadata->find("year"); it != metadata->end()) year = host::str_form(*it);
  }
  return "(" + author + ", " + year + ")";
}

}  // namespace

std::string DefaultCitationFormatter::do_format(const CitationAttributes& citation,
                                                const CitationPolicy& policy) const {
  if (policy.format == "footnote") return footnote_form(citation, policy);
  if (policy.format == "academic") return academic_form(citation);
  return inline_form(citation, policy);
}

}  // namespace korvel::runtime::knowledge::policies
