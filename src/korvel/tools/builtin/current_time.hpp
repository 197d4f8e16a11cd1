// The built-in tool "current_time": the current date and time in an IANA time zone.
//
// Answers {"iso": "2024-05-01T19:34:56+07:00", "timezone": <the name as given>, "unix":
// <seconds since the epoch>} for the instant `host::now_utc()` reads, in the zone named by
// "timezone" ("UTC" when absent), looked up exactly (case-sensitive) in the system's zone files.
//
//   CurrentTimeTool clock;
//   co_await clock.execute(Value{{"timezone", "Asia/Jakarta"}});
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/base.hpp"

namespace korvel::tools::builtin {

class CurrentTimeTool : public Tool {
 public:
  std::string name() const override { return "current_time"; }
  std::string description() const override {
    return "Get the current date and time in an IANA timezone (default UTC).";
  }
  Value input_schema() const override;
  // Raises ValueError "unknown timezone: '<name>'" (the lookup failure nested as its cause) and
  // TypeError for a zone that is not text (an explicit null included).
  async::Task<Value> execute(Value arguments) override;
};

}  // namespace korvel::tools::builtin
