#include "korvel/memory/backend/sqlite/internal/vector_text.hpp"

#include <string>

#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"

namespace korvel::memory::backend::internal {

bool VectorText::claim() noexcept {
  int expected = NOT_STARTED;
  return state_.compare_exchange_strong(expected, MAKING, std::memory_order_acquire);
}

void VectorText::make(const std::vector<double>& vector) {
  try {
    // Formatted into the thread's scratch buffer (sized for the worst case once), then kept at
    // its exact size: a text held until its row is written takes no more than it needs.
    thread_local std::string scratch;
    buffer_.assign(write_vector_json(scratch, vector));
  } catch (...) {
    // Unclaimed again, so the next `get` makes it itself.
    state_.store(NOT_STARTED, std::memory_order_release);
    state_.notify_all();
    throw;
  }
  state_.store(MADE, std::memory_order_release);
  state_.notify_all();
}

void VectorText::make_ahead(const std::vector<double>& vector) noexcept {
  if (!claim()) return;
  try {
    make(vector);
  } catch (...) {
    // `get` makes the text again and raises the failure to the write.
  }
}

void VectorText::release() noexcept { std::string().swap(buffer_); }

std::string_view VectorText::get(const std::vector<double>& vector) {
  for (;;) {
    if (claim()) {
      make(vector);
      return buffer_;
    }
    int state = state_.load(std::memory_order_acquire);
    while (state == MAKING) {
      state_.wait(MAKING, std::memory_order_acquire);
      state = state_.load(std::memory_order_acquire);
    }
    if (state == MADE) return buffer_;
  }
}

}  // namespace korvel::memory::backend::internal
