// Capturing log output in tests.
//
// While a `LogCapture` lives, every structured `Logger` call at or above its threshold is kept
// as a `CapturedEvent` instead of being written (whatever configuration the Logger is bound to),
// and every named-logger record that reaches the root logger is kept as well. Destroying the
// capture restores the previous routing. Captures nest; the innermost one receives.
//
//   TEST(Retriever, LogsEachPromptBuilt) {
//     LogCapture capture;
//     Logger("memory.retriever").info("prompt_built", {{"messages_count", 3}});
//     ASSERT_EQ(capture.events().size(), 1u);
//     EXPECT_EQ(capture.events()[0].event, "prompt_built");
//     EXPECT_EQ(capture.events()[0].fields, (Value{{"messages_count", 3}}));
//   }
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/logging/handlers.hpp"
#include "korvel/logging/level.hpp"
#include "korvel/logging/record.hpp"

namespace korvel::logging {

namespace internal {
struct Configuration;
}  // namespace internal

// One structured call as the chain saw it, before rendering (secrets already redacted).
struct CapturedEvent {
  std::string logger_name{};
  Level level = Level::INFO;
  std::string event{};
  Value fields = Value::object();  // the call's fields in order, error fields included

  bool operator==(const CapturedEvent&) const = default;
};

// A handler that keeps every record it is handed.
class RecordCollector : public LogHandler {
 public:
  explicit RecordCollector(Level level = Level::NOTSET) : LogHandler(level) {}
  std::vector<LogRecord> records() const;

 protected:
  void emit(const LogRecord& record) override;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class LogCapture {
 public:
#pragma push_macro("DEBUG")  // see level.hpp
#undef DEBUG
  explicit LogCapture(Level threshold = Level::DEBUG);
#pragma pop_macro("DEBUG")
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The structured calls captured so far, in call order.
  std::vector<CapturedEvent> events() const;
  // The named-logger records that reached the root logger so far, in order.
  std::vector<LogRecord> records() const;

 private:
  struct Events {
    std::mutex mutex;
    std::vector<CapturedEvent> list;
  };

  std::shared_ptr<Events> events_;
  std::shared_ptr<internal::Configuration> configuration_;
  std::shared_ptr<const internal::Configuration> previous_;
  std::shared_ptr<RecordCollector> collector_;
};

}  // namespace korvel::logging
