// Condenses several memory texts into one without a model: the lead sentence of each text (up to
// its first ". "), trimmed, closed by exactly one full stop, joined by blanks and cut to
// `max_chars` code points.
//
//   ExtractiveSummarizer summarizer(200);
//   std::string text = co_await summarizer.summarize({"The cat sat. It was happy.", "a"});
//   // "The cat sat. a."
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::memory {

class ExtractiveSummarizer {
 public:
  // ValueError for a negative limit.
  explicit ExtractiveSummarizer(std::int64_t max_chars = 1000);

  // Completes without suspending.
  async::Task<std::string> summarize(std::vector<std::string> contents) const;
  std::string summarize_now(const std::vector<std::string>& contents) const;

 private:
  std::int64_t max_chars_;
};

}  // namespace korvel::memory
