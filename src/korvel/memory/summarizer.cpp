#include "korvel/memory/summarizer.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::memory {

ExtractiveSummarizer::ExtractiveSummarizer(std::int64_t max_chars) : max_chars_(max_chars) {
  if (max_chars < 0) throw ValueError("max_chars must not be negative");
}

std::string ExtractiveSummarizer::summarize_now(const std::vector<std::string>& contents) const {
  std::string joined;
  for (const std::string& text : contents) {
    const std::size_t end = text.find(". ");
    std::string lead = host::unicode::strip(std::string_view(text).substr(0, end));
    if (lead.empty()) continue;
    while (!lead.empty() && lead.back() == '.') lead.pop_back();
    if (!joined.empty()) joined += ' ';
    joined += lead;
    joined += '.';
  }
  return host::unicode::slice(joined, 0, max_chars_);
}

async::Task<std::string> ExtractiveSummarizer::summarize(std::vector<std::string> contents) const {
  co_return summarize_now(contents);
}

}  // namespace korvel::memory
