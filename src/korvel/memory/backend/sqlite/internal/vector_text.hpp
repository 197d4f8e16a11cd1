// The stored text of one record's vector, made once by whichever thread comes first: a worker
// ahead of the write, or the write itself. Formatting a vector's floats costs several times more
// than inserting its row, so workers format the texts of queued rows while one body writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::memory::backend::internal {

// Vectors shorter than this are formatted by the write itself: handing them to a worker costs
// more than their text.
inline constexpr std::size_t MAKE_AHEAD_MIN_VALUES = 64;
// The most vector values one batch has made ahead of its write (about 10 MB of text), so a huge
// batch does not hold every text at once; the write makes the rest as it goes.
inline constexpr std::size_t MAKE_AHEAD_MAX_VALUES = std::size_t{1} << 19;

class VectorText {
 public:
  // Makes the text of `vector` unless some thread has started it; never waits. A failure is left
  // to `get`, which makes the text again and raises it.
  void make_ahead(const std::vector<double>& vector) noexcept;
  // The text of `vector`: made here when no one has started it, else awaited. Valid until
  // `release`.
  std::string_view get(const std::vector<double>& vector);
  // Frees the text once its row is written.
  void release() noexcept;

 private:
  enum State : int { NOT_STARTED, MAKING, MADE };
  // Claims the making: true when this caller is to make the text.
  bool claim() noexcept;
  void make(const std::vector<double>& vector);

  std::atomic<int> state_{NOT_STARTED};
  std::string buffer_;  // the text once made
};

}  // namespace korvel::memory::backend::internal
