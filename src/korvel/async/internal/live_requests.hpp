// `LiveRequests`: which cancellation requests of one task are live (made and not withdrawn), each
// known by its number, so that a request is withdrawn at most once and a reader can ask whether
// any request made after a given moment is still live.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::async::internal {

// Identifies one cancellation request of a task, for withdrawing exactly that one. Requests are
// numbered 1, 2, ... in the order they are made on their task.
using CancelRequest = std::uint64_t;

class LiveRequests {
 public:
  LiveRequests() = default;
  LiveRequests(const LiveRequests&) = delete;
  LiveRequests& operator=(const LiveRequests&) = delete;
  ~LiveRequests();

  // Makes the next request; it is live.
  CancelRequest add();
  // Withdraws `request`; false (and no effect) when it is not live: never made, or withdrawn
  // already.
  bool withdraw(CancelRequest request) noexcept;
  // The newest live request numbered `bound` or lower, if any.
  std::optional<CancelRequest> newest_up_to(CancelRequest bound) const noexcept;
  // Whether a request numbered above `request` is live.
  bool any_after(CancelRequest request) const noexcept {
    return !newest_.empty() && newest_.last > request;
  }
  // The live requests.
  int size() const noexcept;
  // The number of the last request made, 0 before the first.
  CancelRequest last() const noexcept { return last_; }

 private:
  // Consecutive live requests `first` to `last`: a task asked again and again, withdrawing
  // nothing, keeps one run, not one entry per request.
  struct Run {
    CancelRequest first = 1;
    CancelRequest last = 0;
    bool empty() const noexcept { return first > last; }
    int size() const noexcept { return empty() ? 0 : static_cast<int>(last - first + 1); }
  };
  // The runs below the newest, in ascending order, each below the next with a gap between: made
  // only when a request is withdrawn out of order, which is rare.
  struct Older {
    std::vector<Run> runs;
    int size = 0;
  };
  // Takes `request` out of `run`, which holds it. When `request` lay strictly inside, `run` keeps
  // the part below it and the part above is returned; otherwise `run` keeps the rest (empty when
  // it held only `request`) and an empty run is returned.
  static Run cut(Run& run, CancelRequest request) noexcept;
  // Moves `run` below the newest.
  void push_older(Run run);

  // Kept small: every task record holds one. The newest run is inline (most tasks never hold more
  // than one); it is empty only when no request is live.
  Run newest_;
  CancelRequest last_ = 0;
  std::unique_ptr<Older> older_;
};

}  // namespace korvel::async::internal
