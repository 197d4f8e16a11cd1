#include "korvel/memory/pipeline/feedback_store.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::memory::pipeline {

async::Task<void> BackendFeedbackStore::put(Feedback feedback, std::string tenant) {
  co_await backend_->put_feedback(std::move(feedback), std::move(tenant));
}

InProcessFeedbackStore::InProcessFeedbackStore(std::size_t max_entries)
    : max_entries_(max_entries) {
  if (max_entries_ == 0) throw ValueError("max_entries must be at least 1, got 0");
}

async::Task<void> InProcessFeedbackStore::put(Feedback feedback, std::string /*tenant*/) {
  std::string id = feedback.id;
  entries_.insert_or_assign(std::move(id), std::move(feedback));
  while (entries_.size() > max_entries_) entries_.erase(entries_.begin());
  co_return;
}

std::optional<Feedback> InProcessFeedbackStore::get(const std::string& id) const {
  if (const Feedback* found = entries_.get(id)) return *found;
  return std::nullopt;
}

async::Task<std::vector<Feedback>> BackendFeedbackStore::list(std::string tenant,
                                                              std::optional<std::string> result_id,
                                                              std::int64_t limit) {
  co_return co_await backend_->list_feedback(
      std::move(tenant), backend::FeedbackQuery{.result_id = std::move(result_id), .limit = limit});
}

}  // namespace korvel::memory::pipeline
