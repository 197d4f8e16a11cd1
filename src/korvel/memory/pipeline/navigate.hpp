// The navigation pipeline: the newest live facts of the caller's tenant before a point in time.
//
// Order is time alone: newest first by (created_at, id), numbered from 1. A record is live unless
// deleted, archived or quarantined (and, when asked, inferred: `source_type` exactly "inferred");
// expiry plays no part. The repository is asked for max(4 x limit, 20) + 1 rows; when so many of
// them are dead that no more than `limit` live ones remain and the fetch came back full, the
// window before the oldest row seen is fetched too, up to `max_fetch_rounds` fetches, so the
// window is not short and `has_older` not false while older live facts exist.
//
//   NavigatePipeline navigate(reads);
//   auto result = co_await navigate.execute(NavigateRequest{.limit = 5, .context = caller});
//   result.window()->facts[0].position;   // 1: the newest fact
#pragma once

#include <cstdint>
#include <memory>

#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory::pipeline {

// The rows asked of the repository for a window of `limit`: max(limit x 4, 20) + 1.
std::int64_t navigation_fetch_limit(std::int64_t limit);

struct NavigatePipelineOptions {
  std::int64_t max_fetch_rounds = 8;  // fetches per navigation at most (at least 1 is made)
};

class NavigatePipeline : public MemoryPipeline {
 public:
  explicit NavigatePipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                            NavigatePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::NAVIGATE; }
  // Ok with a `NavigationWindow` and the metadata "results_count"; a limit below 1 fails with
  // code "INVALID_LIMIT" before any read; a request without a context fails.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

  // Whether navigation shows `record`.
  static bool is_live(const MemoryRecord& record, bool exclude_inferred);

 private:
  async::Task<PipelineResult> navigate(const NavigateRequest& request);

  std::shared_ptr<MemoryReadRepository> read_repo_;
  NavigatePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
