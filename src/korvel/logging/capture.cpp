#include "korvel/logging/capture.hpp"

#include "korvel/host/text.hpp"

#include "korvel/logging/internal/chain.hpp"
#include "korvel/logging/internal/configuration.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::logging {

std::vector<LogRecord> RecordCollector::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void RecordCollector::emit(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

LogCapture::LogCapture(Level threshold)
    : events_(std::make_shared<Events>()),
      configuration_(std::make_shared<internal::Configuration>()),
      previous_(internal::override_configuration()),
      collector_(std::make_shared<RecordCollector>()) {
  configuration_->threshold = threshold;
  configuration_->processors = {internal::redact_fields};
  configuration_->deliver = [events = events_](const internal::CallInfo& call, Value&& event) {
    CapturedEvent captured{.logger_name = std::string(call.logger_name), .level = call.level};
    for (auto& item : event.items()) {
      if (item.key() == "event") {
        captured.event = host::str_form(item.value());
      } else {
        captured.fields[item.key()] = std::move(item.value());
      }
    }
    std::lock_guard lock(events->mutex);
    events->list.push_back(std::move(captured));
  };
  internal::set_override(configuration_);
  root_logger().add_handler(collector_);
}

LogCapture::~LogCapture() {
  root_logger().remove_handler(collector_);
  internal::set_override(previous_);
}

std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(events_->mutex);
  return events_->list;
}

std::vector<LogRecord> LogCapture::records() const { return collector_->records(); }

}  // namespace korvel::logging
