#include "korvel/infrastructure/sqlite/internal/reply.hpp"

#include <utility>

namespace korvel::infrastructure::sqlite::internal {

Reply::Reply() : loop_(async::current_loop()) { loop_.begin_job(); }

// Only an unanswered reply still counts on its loop, and only the loop thread drops those.
Reply::~Reply() { abandon(); }

void Reply::answer() {
  const std::lock_guard held(mutex_);
  if (state_ != State::waiting) return;
  state_ = State::answered;
  loop_.end_job([done = done_]() mutable { done.complete(); });
}

void Reply::abandon() {
  const std::lock_guard held(mutex_);
  if (state_ != State::waiting) return;
  state_ = State::abandoned;
  loop_.end_job({});
}

void Reply::on_abandon(async::Callback withdraw) {
  done_.on_cancel([this, withdraw = std::move(withdraw)]() mutable {
    abandon();
    withdraw();
  });
}

}  // namespace korvel::infrastructure::sqlite::internal
