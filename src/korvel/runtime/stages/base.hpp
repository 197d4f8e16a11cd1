// The stage contract of the request pipeline and what a stage hands back.
//
// A stage works on the runtime context and returns a `StageResult`; its status tells the
// strategy whether to go on (CONTINUE, RETRY), to end the run with this result (SHORT_CIRCUIT) or
// to end it as a failure (ERROR). `next_stage` is the executor's continuation: it runs nothing
// and yields a fresh CONTINUE result.
//
//   class Audit : public Stage {
//    public:
//     std::string name() const override { return "audit"; }
//     async::Task<StageResult> execute(RuntimeContext& context, NextStage next) override {
//       log(context.request_id);
//       co_return co_await next(context);
//     }
//   };
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/context.hpp"

namespace korvel::runtime {

enum class StageStatus { CONTINUE, SHORT_CIRCUIT, ERROR, RETRY };
BOOST_DESCRIBE_ENUM(StageStatus, CONTINUE, SHORT_CIRCUIT, ERROR, RETRY)

struct StageResult {
  StageStatus status = StageStatus::CONTINUE;
  Value data{};
  std::exception_ptr error{};
  Value metadata = Value::object();
};

// The continuation handed to a stage. The context is awaited at once by the caller.
using NextStage = std::function<async::Task<StageResult>(RuntimeContext&)>;

class Stage {
 public:
  virtual ~Stage() = default;
  virtual std::string name() const = 0;
  virtual std::int64_t priority() const { return 100; }
  virtual std::vector<std::string> dependencies() const { return {}; }
  virtual bool can_run_in_parallel() const { return false; }
  // Permissions the context must hold for the executor to run this stage.
  virtual std::vector<std::string> required_permissions() const { return {}; }
  virtual async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) = 0;
  // A replacement for the result of an `execute` that raised `error`, or nothing to leave the
  // failure to the executor (the default).
  virtual async::Task<std::optional<StageResult>> on_error(RuntimeContext& context,
                                                           std::exception_ptr error);
};

}  // namespace korvel::runtime
