// How the post-processing steps reach a candidate's members: a knowledge candidate through its
// chunk (its own score apart), a chunk directly, a plain value only through its text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/runtime/knowledge/processing/post.hpp"

namespace korvel::runtime::knowledge::processing::internal {

// The candidate's text: the chunk's content, or a plain value's text form.
std::string content_of(const Candidate& candidate);

// A copy of the candidate with its text replaced; a plain value comes back unchanged.
Candidate with_content(const Candidate& candidate, std::string content);

// The candidate's own score; 0.0 for a plain value.
double score_of(const Candidate& candidate);

// Sets the candidate's own score; a plain value has none to set.
void set_score(Candidate& candidate, double score);

// The citation the candidate carries (on its chunk for a knowledge candidate), or null.
const std::optional<contracts::Citation>* citation_of(const Candidate& candidate);

// Sets the page of the citation the candidate carries; one without a citation stays as it is.
void set_citation_page(Candidate& candidate, std::int64_t page);

// Makes a knowledge candidate's null chunk metadata an empty map; other candidates stay as
// they are.
void ensure_metadata_map(Candidate& candidate);

}  // namespace korvel::runtime::knowledge::processing::internal
