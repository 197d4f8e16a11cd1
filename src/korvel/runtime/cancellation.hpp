// A one-way flag by which a request is cancelled cooperatively, with callbacks run once.
//
// Work that should stop polls `is_cancelled()`; work that must clean up registers a callback.
// A callback may be plain or asynchronous; an asynchronous one is started as a task of its own
// on the running loop and not awaited.
//
//   auto token = std::make_shared<CancellationToken>();
//   token->register_callback([] { release_slot(); });
//   token->register_async_callback([] { return notify_peer(); });
//   token->cancel();
#pragma once

#include <functional>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::runtime {

class CancellationToken {
 public:
  using Callback = std::function<void()>;
  using AsyncCallback = std::function<async::Task<void>()>;

  bool is_cancelled() const noexcept { return cancelled_; }

  // The first call sets the flag (before any callback runs) and runs every callback in
  // registration order; later calls do nothing. A failing callback does not keep the others from
  // running: all run, then the first failure is raised.
  void cancel();

  // Stores the callback, or, on a cancelled token, runs it at once without storing it (its
  // failure reaches the caller).
  void register_callback(Callback callback);
  void register_async_callback(AsyncCallback callback);

 private:
  using Entry = std::variant<Callback, AsyncCallback>;
  void add(Entry entry);
  static void run(const Entry& entry);

  bool cancelled_ = false;
  std::vector<Entry> callbacks_;
};

}  // namespace korvel::runtime
