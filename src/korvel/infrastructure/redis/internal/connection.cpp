#include "korvel/infrastructure/redis/internal/connection.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/failure_hook.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/infrastructure/redis/internal/reply_reader.hpp"

namespace korvel::infrastructure::redis::internal {

// The loop's live connections, dropped when the loop shuts down: their watches belong to it.
class LiveConnections {
 public:
  ~LiveConnections() {
    const auto live = connections_;
    for (Connection* connection : live) connection->drop("the event loop shut down");
  }
  void add(Connection* connection) { connections_.push_back(connection); }
  void remove(Connection* connection) noexcept { std::erase(connections_, connection); }

 private:
  std::vector<Connection*> connections_;
};

// A batch whose arguments pass this many bytes goes to the socket while it is being queued: the
// server starts on it while the rest is formatted, and hiredis's output buffer stays small.
constexpr std::size_t kEagerWriteBytes = 64 * 1024;

// The commands of one `send`; their replies arrive in order, so each one is appended.
struct Connection::Batch {
  async::Completion<std::vector<Reply>> done;
  std::vector<Reply> replies;
  std::size_t remaining = 0;
  async::TimerHandle timer;
};

Connection::Connection(async::EventLoop& loop, std::string label, std::size_t max_reply_elements)
    : loop_(loop), label_(std::move(label)), limits_{.max_elements = max_reply_elements} {}

Connection::~Connection() { drop("the client was closed"); }

void Connection::connect_tcp(const std::string& numeric_host, int port) {
  attach(redisAsyncConnect(numeric_host.c_str(), port));
}

void Connection::connect_unix(const std::string& path) {
  attach(redisAsyncConnectUnix(path.c_str()));
}

void Connection::attach(redisAsyncContext* context) {
  if (context == nullptr) {
    throw RedisConnectionError(fmt::format("cannot connect to Redis at {}: out of memory", label_));
  }
  if (context->err != 0) {
    const std::string why = context->c.errstr;
    redisAsyncFree(context);
    throw RedisConnectionError(fmt::format("cannot connect to Redis at {}: {}", label_, why));
  }
  context->c.reader->fn = &reply_functions();
  context->c.reader->privdata = &limits_;
  context_ = context;
  fd_ = context->c.fd;
  context->data = this;
  context->ev.data = this;
  context->ev.addRead = [](void* self) { on_event_hook(self, &Connection::want_read, true); };
  context->ev.delRead = [](void* self) { on_event_hook(self, &Connection::want_read, false); };
  context->ev.addWrite = [](void* self) { on_event_hook(self, &Connection::want_write, true); };
  context->ev.delWrite = [](void* self) { on_event_hook(self, &Connection::want_write, false); };
  context->ev.cleanup = [](void* self) {
    auto* connection = static_cast<Connection*>(self);
    connection->in_callback([&] { connection->on_cleanup(); });
  };
  registry_ = &loop_.service<LiveConnections>();
  registry_->add(this);
  // The connect has finished when the socket first turns writable: this arms the writer.
  redisAsyncSetConnectCallback(context, &Connection::on_connect);
  drop_if_a_callback_failed();
}

template <class Body>
bool Connection::in_callback(Body body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    if (!callback_failure_) callback_failure_ = std::current_exception();
    closing_ = true;
    return false;
  }
}

void Connection::on_event_hook(void* self, void (Connection::*want)(bool), bool on) noexcept {
  auto* connection = static_cast<Connection*>(self);
  connection->in_callback([&] { (connection->*want)(on); });
}

void Connection::drop_if_a_callback_failed() noexcept {
  if (!callback_failure_) return;
  if (context_ == nullptr) {
    // Failed as hiredis freed the context (the loop refused to remove a watch): the connection is
    // gone already, and no call waits on it to be told.
    async::report_unobserved_failure(std::exchange(callback_failure_, nullptr));
    return;
  }
  std::string reason;
  try {
    std::rethrow_exception(std::exchange(callback_failure_, nullptr));
  } catch (const std::exception& e) {
    try {
      reason = std::string("the connection's own handling failed: ") + e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  drop(std::move(reason));
}

void Connection::want_read(bool on) {
  if (on == reading_) return;
  reading_ = on;
  if (on) {
    arm_reader();
  } else {
    loop_.remove_reader(fd_);
  }
}

void Connection::arm_reader() {
  // An idle connection expects nothing soon, so it must not keep a virtual-time loop from
  // jumping ahead; one that waits for replies must.
  reader_holds_time_ = outstanding_ > 0;
  loop_.add_reader(fd_,
                   [this] {
                     if (context_ != nullptr) redisAsyncHandleRead(context_);
                     drop_if_a_callback_failed();
                   },
                   {.holds_virtual_time = reader_holds_time_});
}

void Connection::want_write(bool on) {
  if (on && connected_ && !flushing_ && !writing_) {
    if (!flush_queued_) {
      flush_queued_ = true;
      loop_.call_soon([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
      });
    }
    return;
  }
  if (on == writing_) return;
  writing_ = on;
  if (on) {
    loop_.add_writer(fd_, [this] {
      if (context_ != nullptr) redisAsyncHandleWrite(context_);
      drop_if_a_callback_failed();
    });
  } else {
    loop_.remove_writer(fd_);
  }
}

void Connection::flush() {
  flush_queued_ = false;
  write_now();
}

void Connection::write_now() {
  if (context_ == nullptr || closing_) return;
  // What the socket does not take now, hiredis asks to write again: that arms the writer.
  flushing_ = true;
  redisAsyncHandleWrite(context_);
  flushing_ = false;
  drop_if_a_callback_failed();
}

void Connection::batch_started() {
  if (outstanding_++ == 0 && reading_ && !reader_holds_time_) in_callback([this] { arm_reader(); });
}

void Connection::batch_ended() {
  if (--outstanding_ == 0 && reading_ && reader_holds_time_ && !closing_) {
    in_callback([this] { arm_reader(); });
  }
}

async::Completion<std::vector<Reply>> Connection::send(const Commands& commands, double timeout_ms,
                                                       std::string_view waiting_for) {
  async::Completion<std::vector<Reply>> done;
  if (commands.empty()) {
    done.complete({});
    return done;
  }
  if (!alive()) {
    done.fail(RedisConnectionError(lost_message()));
    return done;
  }
  auto* batch = new Batch;
  batch->done = done;
  batch->replies.reserve(commands.size());
  // This call holds the batch until every command is queued: a write on the way that breaks the
  // connection ends the replies of the commands queued so far meanwhile.
  batch->remaining = 1;
  batch_started();
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  std::size_t unwritten = 0;
  bool refused = false;
  for (const auto& command : commands) {
    if (!alive()) {
      refused = true;
      break;
    }
    argv.clear();
    lengths.clear();
    for (const auto& argument : command) {
      argv.push_back(argument.data());
      lengths.push_back(argument.size());
      unwritten += argument.size();
    }
    // Length-counted arguments: no data is ever read as command text.
    if (redisAsyncCommandArgv(context_, &Connection::on_reply, batch, static_cast<int>(argv.size()),
                              argv.data(), lengths.data()) != REDIS_OK) {
      refused = true;
      break;
    }
    ++batch->remaining;
    ++limits_.awaited;
    if (unwritten >= kEagerWriteBytes && !writing_) {
      unwritten = 0;
      write_now();
    }
  }
  if (callback_failure_) {
    drop_if_a_callback_failed();                      // the queued ones end the batch
    done.fail(RedisConnectionError(lost_message()));  // also when none was queued
  } else if (refused) {
    done.fail(RedisConnectionError(lost_message()));
    drop("a command could not be queued");  // the queued ones end the batch
  } else if (std::isfinite(timeout_ms)) {
    batch->timer =
        loop_.call_later(timeout_ms, [this, batch, timeout_ms, what = std::string(waiting_for)] {
          batch->done.fail(RedisTimeoutError(
              fmt::format("Redis at {} did not answer {} within {} ms", label_, what, timeout_ms)));
          drop(fmt::format("a reply took longer than {} ms", timeout_ms));
        });
  }
  release(batch);
  drop_if_a_callback_failed();
  return done;
}

void Connection::release(Batch* batch) {
  if (--batch->remaining != 0) return;
  batch->timer.cancel();
  batch->done.complete(std::move(batch->replies));
  delete batch;
  batch_ended();
}

void Connection::on_reply(redisAsyncContext* context, void* raw, void* privdata) {
  auto* self = static_cast<Connection*>(context->data);
  auto* batch = static_cast<Batch*>(privdata);
  const bool kept = self->in_callback([&] {
    if (raw == nullptr) {
      // hiredis hands out no reply only while it frees the context.
      self->closing_ = true;
      if (self->drop_reason_.empty() && self->limits_.refused >= 0) {
        self->drop_reason_ = fmt::format(
            "a reply declared {} elements, more than the limit of {} (max_reply_elements)",
            self->limits_.refused, self->limits_.max_elements);
      } else if (self->drop_reason_.empty() && self->limits_.unsolicited) {
        self->drop_reason_ = "the server sent a reply that no command waits for";
      } else if (self->drop_reason_.empty()) {
        self->drop_reason_ = context->c.err != 0 ? context->c.errstr : "the connection was closed";
      }
      batch->done.fail(RedisConnectionError(self->lost_message()));
    } else {
      batch->replies.push_back(take_reply(raw));
    }
  });
  // A batch short of a reply must not complete as if whole.
  if (!kept) batch->done.fail(self->callback_failure_);
  self->in_callback([&] { self->release(batch); });
}

void Connection::on_connect(const redisAsyncContext* context, int status) {
  auto* self = static_cast<Connection*>(context->data);
  self->in_callback([&] {
    if (status == REDIS_OK) {
      self->connected_ = true;
      self->established_.complete();
      return;
    }
    self->closing_ = true;
    self->drop_reason_ = context->c.errstr;
    self->established_.fail(RedisConnectionError(
        fmt::format("cannot connect to Redis at {}: {}", self->label_, context->c.errstr)));
  });
}

void Connection::on_cleanup() {
  // Each watch on a guard of its own: one the loop refuses to remove leaves the other removed.
  if (std::exchange(reading_, false)) in_callback([this] { loop_.remove_reader(fd_); });
  if (std::exchange(writing_, false)) in_callback([this] { loop_.remove_writer(fd_); });
  context_ = nullptr;
  closing_ = true;
  if (registry_ != nullptr) registry_->remove(this);
  registry_ = nullptr;
  established_.fail(RedisConnectionError(lost_message()));
}

void Connection::drop(std::string reason) noexcept {
  if (context_ == nullptr) return;
  if (drop_reason_.empty()) drop_reason_ = std::move(reason);
  closing_ = true;
  // Runs every pending reply callback without a reply, then the cleanup hook.
  redisAsyncFree(context_);
  drop_if_a_callback_failed();
}

std::string Connection::lost_message() const {
  return fmt::format("Redis connection to {} lost: {}", label_,
                     drop_reason_.empty() ? "the connection was closed" : drop_reason_);
}

}  // namespace korvel::infrastructure::redis::internal
