#include "korvel/runtime/knowledge/pipeline/internal/splitting.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunking.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

namespace {

const Regex& paragraph_break() {
  static const Regex pattern(R"(\n\s*\n)");
  return pattern;
}

const Regex& sentence_break() {
  static const Regex pattern(R"((?<=[.!?])\s+)");
  return pattern;
}

const Regex& header_line() {
  static const Regex pattern(R"(^(#{1,6})\s+(.+)$)", RegexFlags::multiline);
  return pattern;
}

// The pieces of `text` between the matches of `pattern`, as views into `text`.
std::vector<std::string_view> pieces_between(const Regex& pattern, std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (const RegexSpan& span : pattern.find_all_spans(text)) {
    pieces.push_back(text.substr(from, span.byte_start - from));
    from = span.byte_end;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Greedy packing: a part joins the open group while the group's length, the part's and one
// blank fit (the blank counted even for an empty group). Lengths are kept, never recounted.
class Packer {
 public:
  explicit Packer(std::int64_t max_size) : max_size_(max_size) {}

  bool fits(std::int64_t length) const { return length_ + length + 1 <= max_size_; }
  void join(std::string_view part, std::int64_t length) {
    if (open_.empty()) {
      open_.assign(part);
      length_ = length;
    } else if (!part.empty()) {  // the joined text is trimmed: an empty part adds nothing
      open_.append(" ").append(part);
      length_ += 1 + length;
    }
  }
  // The open group goes out when it is not empty; `part` opens the next.
  void restart(std::vector<std::string>& out, std::string part, std::int64_t length) {
    flush(out);
    open_ = std::move(part);
    length_ = length;
  }
  void flush(std::vector<std::string>& out) {
    if (!open_.empty()) out.push_back(std::move(open_));
    open_.clear();
    length_ = 0;
  }
  std::string take() {
    length_ = 0;
    return std::move(open_);
  }

 private:
  std::int64_t max_size_;
  std::string open_{};
  std::int64_t length_ = 0;
};

std::int64_t length_of(std::string_view text) {
  return static_cast<std::int64_t>(code_point_count(text));
}

void split_long_paragraph(std::string_view paragraph, std::int64_t max_size,
                          std::vector<std::string>& out) {
  Packer segment(max_size);
  for (std::string_view sentence : pieces_between(sentence_break(), paragraph)) {
    const std::int64_t length = length_of(sentence);
    if (segment.fits(length)) {
      segment.join(sentence, length);
      continue;
    }
    if (length <= max_size) {
      segment.restart(out, std::string(sentence), length);
      continue;
    }
    segment.flush(out);
    Packer words(max_size);
    for (std::string& word : host::unicode::split(sentence)) {
      const std::int64_t word_length = length_of(word);
      if (words.fits(word_length)) {
        words.join(word, word_length);
      } else {
        words.restart(out, std::move(word), word_length);
      }
    }
    // The last word group stays open: the paragraph's next sentences may still join it.
    std::string rest = words.take();
    const std::int64_t rest_length = length_of(rest);
    segment.restart(out, std::move(rest), rest_length);
  }
  segment.flush(out);
}

}  // namespace

std::vector<std::string> recursive_split(std::string_view text, std::int64_t max_size) {
  if (static_cast<std::int64_t>(CodePointIndex(text).size()) <= max_size) {
    return {std::string(text)};
  }
  std::vector<std::string> out;
  for (std::string_view piece : pieces_between(paragraph_break(), text)) {
    const std::string paragraph = host::unicode::strip(piece);
    if (paragraph.empty()) continue;
    if (length_of(paragraph) <= max_size) {
      out.push_back(paragraph);
    } else {
      split_long_paragraph(paragraph, max_size, out);
    }
  }
  if (out.empty()) out.emplace_back(text);
  return out;
}

std::vector<std::string> sentences_of(std::string_view text) {
  std::vector<std::string> sentences;
  const std::string stripped = host::unicode::strip(text);
  for (std::string_view piece : pieces_between(sentence_break(), stripped)) {
    std::string sentence = host::unicode::strip(piece);
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
  }
  return sentences;
}

std::vector<std::string> fit_sentences(std::vector<std::string> sentences, std::int64_t max_size) {
  std::vector<std::string> fitted;
  fitted.reserve(sentences.size());
  for (std::string& sentence : sentences) {
    if (length_of(sentence) <= max_size) {
      fitted.push_back(std::move(sentence));
      continue;
    }
    for (std::string& piece : recursive_split(sentence, max_size))
      fitted.push_back(std::move(piece));
  }
  return fitted;
}

std::vector<std::string> group_sentences(const std::vector<std::string>& sentences,
                                         const std::vector<std::vector<double>>& vectors,
                                         std::int64_t max_size, double breakpoint_distance) {
  if (vectors.size() < sentences.size()) {
    throw IndexError("the embedder answered " + std::to_string(vectors.size()) + " vectors for " +
                     std::to_string(sentences.size()) + " sentences");
  }
  std::vector<std::string> segments;
  if (sentences.empty()) return segments;
  std::string group = sentences[0];
  std::int64_t group_length = length_of(group);
  for (std::size_t i = 1; i < sentences.size(); ++i) {
    const double distance = 1.0 - memory::cosine_similarity(vectors[i - 1], vectors[i]);
    const std::int64_t length = length_of(sentences[i]);
    const std::int64_t candidate = group_length + 1 + length;
    if (distance >= breakpoint_distance || candidate > max_size) {
      segments.push_back(std::move(group));
      group = sentences[i];
      group_length = length;
    } else {
      group.append(" ").append(sentences[i]);
      group_length = candidate;
    }
  }
  segments.push_back(std::move(group));
  return segments;
}

std::vector<std::string> markdown_header_split(std::string_view text, std::int64_t max_size) {
  const std::vector<RegexSpan> headers = header_line().find_all_spans(text);
  if (headers.empty()) {
    if (static_cast<std::int64_t>(CodePointIndex(text).size()) <= max_size) {
      return {std::string(text)};
    }
    return recursive_split(text, max_size);
  }
  std::vector<std::string> out;
  auto append_split = [&](std::string_view part) {
    for (std::string& piece : recursive_split(part, max_size)) out.push_back(std::move(piece));
  };
  if (headers.front().byte_start > 0) {
    const std::string preamble = host::unicode::strip(text.substr(0, headers.front().byte_start));
    if (!preamble.empty()) {
      if (length_of(preamble) <= max_size) {
        out.push_back(preamble);
      } else {
        append_split(preamble);
      }
    }
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const RegexSpan& header = headers[i];
    const std::size_t next = i + 1 < headers.size() ? headers[i + 1].byte_start : text.size();
    // A section starts with its header's '#', so stripping only shortens its end.
    const std::string section =
        host::unicode::strip(text.substr(header.byte_start, next - header.byte_start));
    if (length_of(section) <= max_size) {
      out.push_back(section);
      continue;
    }
    const std::string_view line =
        text.substr(header.byte_start, header.byte_end - header.byte_start);
    const std::size_t body_start = std::min(line.size(), section.size());
    const std::string body = host::unicode::strip(std::string_view(section).substr(body_start));
    if (body.empty()) {
      out.push_back(section);
      continue;
    }
    // Every piece repeats the header line and a blank line, so the pieces leave room for them.
    // A header too long to leave room for any of its body's words goes out alone, before its
    // body's pieces; a word longer than the room left goes out without the header, after it: a
    // body that opens with such a word has its header go out alone first.
    const std::int64_t room = max_size - length_of(line) - 2;
    std::vector<std::string> pieces;
    if (room >= 1) pieces = recursive_split(body, room);
    const auto fits_behind = [&](const std::string& piece) { return length_of(piece) <= room; };
    if (std::none_of(pieces.begin(), pieces.end(), fits_behind)) {
      append_split(line);
      append_split(body);
      continue;
    }
    if (!fits_behind(pieces.front())) append_split(line);
    for (std::string& piece : pieces) {
      if (!fits_behind(piece)) {
        out.push_back(std::move(piece));
        continue;
      }
      std::string headed;
      headed.reserve(line.size() + 2 + piece.size());
      headed.append(line).append("\n\n").append(piece);
      out.push_back(std::move(headed));
    }
  }
  if (out.empty()) out.emplace_back(text);
  return out;
}

}  // namespace korvel::runtime::knowledge::pipeline::internal
