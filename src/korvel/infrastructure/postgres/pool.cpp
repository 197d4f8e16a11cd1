#include "korvel/infrastructure/postgres/pool.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/semaphore.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::infrastructure::postgres {
namespace internal {

struct PoolState {
  PoolState(std::string dsn, PoolOptions options)
      : dsn(std::move(dsn)), options(options), slots(options.max_connections) {}

  std::string dsn;
  PoolOptions options;
  async::Semaphore slots;  // one permit per connection that may be open
  std::vector<std::unique_ptr<Connection>> idle;
  std::int64_t leased = 0;
  bool closed = false;
};

}  // namespace internal

Lease::Lease(std::shared_ptr<internal::PoolState> state) noexcept : state_(std::move(state)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    state_ = std::move(other.state_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Lease::~Lease() { give_back(); }

void Lease::give_back() noexcept {
  if (!state_) return;
  auto state = std::move(state_);
  if (connection_ && connection_->usable() && !state->closed) {
    state->idle.push_back(std::move(connection_));
  }
  connection_.reset();
  --state->leased;
  state->slots.release();
}

Pool::Pool(std::string dsn, PoolOptions options) {
  if (options.max_connections < 1) {
    throw ValueError(
        fmt::format("max_connections must be at least 1, got {}", options.max_connections));
  }
  state_ = std::make_shared<internal::PoolState>(std::move(dsn), options);
}

Pool::~Pool() { close(); }

async::Task<Lease> Pool::acquire() { return acquire_from(state_); }

void Pool::close() noexcept {
  state_->closed = true;
  state_->idle.clear();
}

std::int64_t Pool::size() const noexcept {
  return state_->leased + static_cast<std::int64_t>(state_->idle.size());
}

std::int64_t Pool::idle() const noexcept { return static_cast<std::int64_t>(state_->idle.size()); }

async::Task<Lease> Pool::acquire_from(std::shared_ptr<internal::PoolState> state) {
  if (state->closed) throw RuntimeError("the PostgreSQL connection pool is closed");
  try {
    co_await async::wait_for(state->slots.acquire(), state->options.acquire_timeout_ms);
  } catch (const TimeoutError&) {
    throw TimeoutError(fmt::format(
        "no PostgreSQL connection came free within {} ms (max_connections={})",
        host::repr_float(state->options.acquire_timeout_ms), state->options.max_connections));
  }
  ++state->leased;
  Lease lease(state);  // from here on the permit goes back however this ends
  while (!state->idle.empty()) {
    auto connection = std::move(state->idle.back());
    state->idle.pop_back();
    if (connection->still_open()) {
      lease.connection_ = std::move(connection);
      co_return lease;
    }
  }
  lease.connection_ = co_await Connection::open(
      state->dsn, {.connect_timeout_ms = state->options.connect_timeout_ms,
                   .statement_timeout_ms = state->options.statement_timeout_ms});
  co_return lease;
}

}  // namespace korvel::infrastructure::postgres
