// The splitters of ingestion: recursive packing of paragraphs, sentences and words up to a size,
// the sentences of a text for semantic grouping, the grouping itself, and Markdown header
// sections. Sizes count code points; whitespace is Unicode whitespace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runtime::knowledge::pipeline::internal {

// Pieces of at most `max_size` code points in text order: a text that fits comes back whole and
// unchanged; a longer one is cut at blank lines, an over-long paragraph after its sentences' ends
// and an over-long sentence between words, packing neighbours (joined by one blank) while they
// fit. A word longer than `max_size` is a piece of its own. When nothing is left (whitespace
// only), the text itself. ValueError for text that is not UTF-8.
std::vector<std::string> recursive_split(std::string_view text, std::int64_t max_size);

// The stripped, non-empty sentences of the stripped text, cut after ".", "!" or "?" followed by
// whitespace.
std::vector<std::string> sentences_of(std::string_view text);

// The sentences in order, each longer than `max_size` code points replaced by its
// `recursive_split` pieces, so that grouping never has to hold a sentence over the size.
std::vector<std::string> fit_sentences(std::vector<std::string> sentences, std::int64_t max_size);

// Sentences grouped into segments joined by one blank: a sentence opens a new segment when the
// distance 1 − cosine between its vector and the previous sentence's is at least
// `breakpoint_distance`, or when joining it would pass `max_size` code points. `vectors[i]`
// belongs to `sentences[i]`; IndexError when there are fewer vectors than sentences.
std::vector<std::string> group_sentences(const std::vector<std::string>& sentences,
                                         const std::vector<std::vector<double>>& vectors,
                                         std::int64_t max_size, double breakpoint_distance);

// Segments of a Markdown text cut at its header lines (one to six "#" at a line start, then
// whitespace and a title): the stripped preamble, then each stripped section, which begins with
// its header line. An over-long preamble goes through `recursive_split`; an over-long section
// body too, to the size less its header line and an empty line, each body piece behind them but a
// word longer than that room, which follows as a segment of its own (a header that leaves no room
// for any of its body's words, or whose body opens with such a word, is a segment of its own
// first). A section's segments keep its text's order. A text without headers comes back whole
// when it fits, else as `recursive_split` pieces.
std::vector<std::string> markdown_header_split(std::string_view text, std::int64_t max_size);

}  // namespace korvel::runtime::knowledge::pipeline::internal
