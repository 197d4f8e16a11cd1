// Where the feedback pipeline keeps relevance judgements.
//
// `BackendFeedbackStore` writes through a memory backend that persists feedback; the composition
// root hands it to the feedback pipeline when the backend reports `supports_feedback_persistence`.
// `InProcessFeedbackStore` keeps judgements in this process only, by id, at most `max_entries` of
// them (the oldest dropped first), so a long-lived process does not grow without bound.
//
//   std::shared_ptr<FeedbackStore> store = std::make_shared<InProcessFeedbackStore>();
//   if (backend->supports_feedback_persistence())
//     store = std::make_shared<BackendFeedbackStore>(backend);
//   co_await store->put(feedback, "acme");
//   auto kept = co_await BackendFeedbackStore(backend).list("acme");   // oldest first
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/feedback.hpp"

namespace korvel::memory::pipeline {

class FeedbackStore {
 public:
  virtual ~FeedbackStore() = default;
  // Keeps `feedback` for `tenant`; errors of the underlying storage reach the caller.
  virtual async::Task<void> put(Feedback feedback, std::string tenant) = 0;
  // Whether judgements outlive this process.
  virtual bool persists() const noexcept = 0;
};

class BackendFeedbackStore : public FeedbackStore {
 public:
  explicit BackendFeedbackStore(std::shared_ptr<backend::MemoryBackend> backend)
      : backend_(std::move(backend)) {}

  async::Task<void> put(Feedback feedback, std::string tenant) override;
  bool persists() const noexcept override { return true; }
  // The tenant's judgements as the backend lists them (oldest first, at most `limit`), only
  // those about `result_id` when given. The backend's errors reach the caller.
  async::Task<std::vector<Feedback>> list(std::string tenant,
                                          std::optional<std::string> result_id = std::nullopt,
                                          std::int64_t limit = 100);

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
};

class InProcessFeedbackStore : public FeedbackStore {
 public:
  static constexpr std::size_t DEFAULT_MAX_ENTRIES = 10'000;

  // ValueError for a cap of 0.
  explicit InProcessFeedbackStore(std::size_t max_entries = DEFAULT_MAX_ENTRIES);

  // Replaces a judgement of the same id in its place; past the cap the oldest goes.
  async::Task<void> put(Feedback feedback, std::string tenant) override;
  bool persists() const noexcept override { return false; }

  std::size_t size() const noexcept { return entries_.size(); }
  // The judgement kept under `id`, or nullopt.
  std::optional<Feedback> get(const std::string& id) const;

 private:
  std::size_t max_entries_;
  host::OrderedMap<std::string, Feedback> entries_;
};

}  // namespace korvel::memory::pipeline
