// Records what an emitter delivers under some names while it lives; a handler of a name can be
// made to raise. Unsubscribes on destruction, so process-wide emitters stay clean between tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory::testing {

class EventLog {
 public:
  EventLog(events::EventEmitter& emitter, std::vector<std::string> names) : emitter_(emitter) {
    for (auto& name : names) {
      auto handler = events::make_handler([this, name](events::Event& event) {
        seen.push_back({name, event.data});
        if (const auto raising = raises.find(name); raising != raises.end()) {
          throw RuntimeError(raising->second);
        }
      });
      emitter_.on(name, handler);
      handlers_.emplace_back(std::move(name), std::move(handler));
    }
  }
  ~EventLog() {
    for (const auto& [name, handler] : handlers_) emitter_.off(name, handler);
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The names delivered, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, data] : seen) out.push_back(name);
    return out;
  }

  std::vector<std::pair<std::string, Value>> seen;
  std::map<std::string, std::string> raises;  // event name -> message of the RuntimeError raised

 private:
  events::EventEmitter& emitter_;
  std::vector<std::pair<std::string, events::EventHandlerPtr>> handlers_;
};

}  // namespace korvel::memory::testing
