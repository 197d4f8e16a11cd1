#include "korvel/async/internal/live_requests.hpp"

#include <algorithm>

namespace korvel::async::internal {

LiveRequests::~LiveRequests() = default;

LiveRequests::Run LiveRequests::cut(Run& run, CancelRequest request) noexcept {
  if (run.first == run.last) {
    run = Run{};
  } else if (request == run.first) {
    ++run.first;
  } else if (request == run.last) {
    --run.last;
  } else {
    Run upper{request + 1, run.last};
    run.last = request - 1;
    return upper;
  }
  return Run{};
}

void LiveRequests::push_older(Run run) {
  if (!older_) older_ = std::make_unique<Older>();
  older_->runs.push_back(run);
  older_->size += run.size();
}

int LiveRequests::size() const noexcept { return newest_.size() + (older_ ? older_->size : 0); }

CancelRequest LiveRequests::add() {
  const CancelRequest request = ++last_;
  if (newest_.empty()) {
    newest_ = {request, request};
  } else if (newest_.last + 1 == request) {
    newest_.last = request;
  } else {
    push_older(newest_);
    newest_ = {request, request};
  }
  return request;
}

bool LiveRequests::withdraw(CancelRequest request) noexcept {
  if (newest_.empty() || request == 0 || request > newest_.last) return false;
  if (request >= newest_.first) {
    const Run upper = cut(newest_, request);
    if (!upper.empty()) {
      push_older(newest_);
      newest_ = upper;
    } else if (newest_.empty() && older_ && !older_->runs.empty()) {
      newest_ = older_->runs.back();
      older_->runs.pop_back();
      older_->size -= newest_.size();
    }
    return true;
  }
  if (!older_) return false;
  std::vector<Run>& runs = older_->runs;
  // The older run holding it: the last one that starts at or below it.
  auto run = std::upper_bound(runs.begin(), runs.end(), request,
                              [](CancelRequest value, const Run& r) { return value < r.first; });
  if (run == runs.begin() || (--run)->last < request) return false;
  const Run upper = cut(*run, request);
  if (!upper.empty()) {
    runs.insert(run + 1, upper);
  } else if (run->empty()) {
    runs.erase(run);
  }
  --older_->size;
  return true;
}

std::optional<CancelRequest> LiveRequests::newest_up_to(CancelRequest bound) const noexcept {
  if (newest_.empty()) return std::nullopt;
  if (newest_.first <= bound) return std::min(newest_.last, bound);
  if (!older_) return std::nullopt;
  for (auto run = older_->runs.rbegin(); run != older_->runs.rend(); ++run) {
    if (run->first <= bound) return std::min(run->last, bound);
  }
  return std::nullopt;
}

}  // namespace korvel::async::internal
