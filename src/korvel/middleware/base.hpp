// The middleware interface: a layer wrapped around every agent, tool and workflow execution.
//
// A middleware's `process` receives the request and the continuation for the rest of the chain
// (`Handler`). To go on it awaits `handler(request)` (or a different request), and what it
// returns is what the layer outside it receives; it may also answer without going on. Requests
// and results are type-erased (`std::any`): each runtime passes its own request record and gets
// its own result record back.
//
//   class Timing : public Middleware {
//    public:
//     async::Task<std::any> process(std::any request, Handler handler) override {
//       double start = korvel::monotonic_ms();
//       std::any result = co_await handler(std::move(request));
//       record(korvel::monotonic_ms() - start);
//       co_return result;
//     }
//   };
#pragma once

#include <any>
#include <functional>

#include "korvel/async/task.hpp"

namespace korvel::middleware {

// The continuation: takes the request, completes with the result.
using Handler = std::function<async::Task<std::any>(std::any request)>;

class Middleware {
 public:
  virtual ~Middleware() = default;

  // Runs this layer. The base body does nothing and completes with an empty `std::any`, which
  // a derived class delegating to it receives.
  virtual async::Task<std::any> process(std::any request, Handler handler) = 0;
};

}  // namespace korvel::middleware
