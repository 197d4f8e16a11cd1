// The ordered middleware chain shared by the agent, tool and workflow runtimes.
//
// Insertion order alone decides: the first middleware added is the outermost, its `process`
// starts first and completes last. `execute` takes the chain as it stands when it is called;
// later `add` or `remove` calls affect only later executions. Middleware are held by shared
// pointer and removed by identity (the very object), every occurrence at once. Errors pass
// through unchanged. `MiddlewareError` is offered beside the interface; nothing raises it.
//
//   MiddlewarePipeline pipeline;
//   pipeline.add(std::make_shared<Timing>());
//   std::any result =
//       co_await pipeline.execute(request, [](std::any r) { return run(std::move(r)); });
#pragma once

#include <any>
#include <memory>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/errors/middleware.hpp"
#include "korvel/middleware/base.hpp"

namespace korvel::middleware {

using errors::MiddlewareError;

class MiddlewarePipeline {
 public:
  // Appends `middleware`; an object added twice runs twice, once at each position. Raises
  // TypeError for a null pointer.
  void add(std::shared_ptr<Middleware> middleware);
  // Removes every occurrence of that very object; an absent one is no error.
  void remove(const std::shared_ptr<Middleware>& middleware);
  // A new list of the current middleware in insertion order.
  std::vector<std::shared_ptr<Middleware>> middleware() const { return middleware_; }

  // Runs `request` through every middleware, outermost first, and then through `handler`; with
  // no middleware, exactly `handler(request)`. Completes with the outermost layer's result. The
  // returned task owns the chain and `handler` until it completes.
  async::Task<std::any> execute(std::any request, Handler handler) const;

 private:
  std::vector<std::shared_ptr<Middleware>> middleware_;
};

}  // namespace korvel::middleware
