// Wrappers around the whole stage run, onion fashion: the lowest priority is outermost.
//
//   class Guard : public Interceptor {
//     std::string name() const override { return "guard"; }
//     async::Task<std::optional<StageResult>> intercept(RuntimeContext& context,
//                                                       Handler handler) override {
//       if (blocked(context)) co_return StageResult{.status = StageStatus::SHORT_CIRCUIT};
//       co_return co_await handler(context);
//     }
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/runtime/context.hpp"
#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

class Interceptor {
 public:
  // The rest of the chain; yields nothing when no stage produced a result.
  using Handler = std::function<async::Task<std::optional<StageResult>>(RuntimeContext&)>;

  virtual ~Interceptor() = default;
  virtual std::string name() const = 0;
  virtual std::int64_t priority() const { return 50; }
  // The run's result as this interceptor decides it; it may call `handler` once, several times,
  // with another context, or not at all.
  virtual async::Task<std::optional<StageResult>> intercept(RuntimeContext& context,
                                                            Handler handler) = 0;
};

}  // namespace korvel::runtime
