// Turns the citation of a retrieved chunk into one line of text.
//
// `CitationPolicy` chooses the form; `DefaultCitationFormatter` renders three: inline
// "(Title, p.12)", footnote "Title, Section, p.12" and academic "(Author, Year)". Every other
// format text renders inline. A citation is read through `CitationAttributes`, where every
// attribute may be absent; a `contracts::Citation` gives its title, id, page and section (it
// has no metadata, so its academic form is "(Title, n.d.)").
//
//   DefaultCitationFormatter formatter;
//   contracts::Citation citation{.source_id = "d1", .source_title = "User Guide", .page = 12};
//   formatter.format(citation, CITATION_POLICY_INLINE);     // "(User Guide, p.12)"
//   formatter.format(CitationAttributes{.source_title = "Guide",
//                                       .metadata = Value{{"author", "Ng"}, {"year", 2021}}},
//                    CITATION_POLICY_ACADEMIC);            // "(Ng, 2021)"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge::policies {

struct CitationPolicy {
  std::string format = "inline";  // "footnote" and "academic" select those forms
  bool include_metadata = true;   // page (and, in footnotes, section) in inline and footnote
  std::int64_t max_citations = 10;
  bool collapse_per_source = true;
  bool deduplicate = true;
  bool include_url = true;
  bool include_accessed_date = false;
  bool operator==(const CitationPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(CitationPolicy, (),
                      (format, include_metadata, max_citations, collapse_per_source, deduplicate,
                       include_url, include_accessed_date))

extern const CitationPolicy CITATION_POLICY_INLINE;
extern const CitationPolicy CITATION_POLICY_FOOTNOTE;
extern const CitationPolicy CITATION_POLICY_ACADEMIC;

// What a formatter reads of a citation; an absent attribute is one the citation does not have.
struct CitationAttributes {
  std::optional<std::string> source_title{};
  std::optional<std::string> source_id{};
  std::optional<std::int64_t> page{};
  std::optional<std::string> section{};
  std::optional<Value> metadata{};  // "author", "year"

  static CitationAttributes of(const contracts::Citation& citation);
};

class CitationFormatter {
 public:
  virtual ~CitationFormatter() = default;
  // `citation` as one line in the form `policy` chooses.
  std::string format(const CitationAttributes& citation, const CitationPolicy& policy) const {
    return do_format(citation, policy);
  }
  std::string format(const contracts::Citation& citation, const CitationPolicy& policy) const {
    return do_format(CitationAttributes::of(citation), policy);
  }

 protected:
  virtual std::string do_format(const CitationAttributes& citation,
                                const CitationPolicy& policy) const = 0;
};

// Inline, footnote and academic forms; never raises; holds no state.
class DefaultCitationFormatter : public CitationFormatter {
 protected:
  std::string do_format(const CitationAttributes& citation,
                        const CitationPolicy& policy) const override;
};

}  // namespace korvel::runtime::knowledge::policies
