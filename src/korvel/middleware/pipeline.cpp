#include "korvel/middleware/pipeline.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::middleware {

namespace {

// One layer of an execution; it owns its middleware so that a `remove` during the execution
// cannot end the object's life under it.
async::Task<std::any> run_layer(std::shared_ptr<Middleware> middleware, Handler next,
                                std::any request) {
  co_return co_await middleware->process(std::move(request), std::move(next));
}

// The whole execution; its frame owns the chain, and with it the caller's handler, until the
// outermost layer completes (a handler that is itself a capturing coroutine lambda reads its
// captures from the object held here).
async::Task<std::any> run_chain(Handler chain, std::any request) {
  co_return co_await chain(std::move(request));
}

Handler wrap(std::shared_ptr<Middleware> middleware, Handler next) {
  return [middleware = std::move(middleware), next = std::move(next)](std::any request) {
    return run_layer(middleware, next, std::move(request));
  };
}

}  // namespace

void MiddlewarePipeline::add(std::shared_ptr<Middleware> middleware) {
  if (!middleware) throw TypeError("middleware must not be null");
  middleware_.push_back(std::move(middleware));
}

void MiddlewarePipeline::remove(const std::shared_ptr<Middleware>& middleware) {
  std::erase(middleware_, middleware);
}

async::Task<std::any> MiddlewarePipeline::execute(std::any request, Handler handler) const {
  // Built here, not inside a coroutine, so the chain is the list as it is at the call.
  Handler chain = std::move(handler);
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
    chain = wrap(*it, std::move(chain));
  }
  return run_chain(std::move(chain), std::move(request));
}

}  // namespace korvel::middleware
