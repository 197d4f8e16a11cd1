#include "korvel/async/internal/live_requests.hpp"

#include <algorithm>

namespace korvel::async::internal {

LiveRequests::Run LiveRequests::cut(Run& run, CancelRequest request) noexcept {
  if (run.first == run.last) {
    run = Run{1, 0};
  } else if (request == run.first) {
    ++run.first;
  } else if (request == run.last) {
    --run.last;
  } else {
    Run upper{request + 1, run.last};
    run.last = request - 1;
    return upper;
  }
  return Run{1, 0};
}

CancelRequest LiveRequests::add() {
  const CancelRequest request = ++last_;
  if (size_ == 0) {
    newest_ = {request, request};
  } else if (newest_.last + 1 == request) {
    newest_.last = request;
  } else {
    older_.push_back(newest_);
    newest_ = {request, request};
  }
  ++size_;
  return request;
}

bool LiveRequests::withdraw(CancelRequest request) noexcept {
  if (size_ == 0 || request == 0 || request > newest_.last) return false;
  if (request >= newest_.first) {
    Run upper = cut(newest_, request);
    if (!upper.empty()) {
      older_.push_back(newest_);
      newest_ = upper;
    } else if (newest_.empty() && !older_.empty()) {
      newest_ = older_.back();
      older_.pop_back();
    }
  } else {
    // The older run holding it: the last one that starts at or below it.
    auto run = std::upper_bound(older_.begin(), older_.end(), request,
                                [](CancelRequest value, const Run& r) { return value < r.first; });
    if (run == older_.begin() || (--run)->last < request) return false;
    Run upper = cut(*run, request);
    if (!upper.empty()) {
      older_.insert(run + 1, upper);
    } else if (run->empty()) {
      older_.erase(run);
    }
  }
  --size_;
  return true;
}

std::optional<CancelRequest> LiveRequests::newest_up_to(CancelRequest bound) const noexcept {
  if (size_ == 0) return std::nullopt;
  if (newest_.first <= bound) return std::min(newest_.last, bound);
  for (auto run = older_.rbegin(); run != older_.rend(); ++run) {
    if (run->first <= bound) return std::min(run->last, bound);
  }
  return std::nullopt;
}

}  // namespace korvel::async::internal
