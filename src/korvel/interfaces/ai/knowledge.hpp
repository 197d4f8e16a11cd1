// The contract of a service that answers a question from a knowledge source.
//
//   class Faq : public korvel::interfaces::ai::KnowledgeProvider {
//    public:
//     async::Task<Value> query(std::string question, Value context) override;
//   };
//   Value answer = co_await faq.query("opening hours?");   // context is null
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::ai {

class KnowledgeProvider {
 public:
  virtual ~KnowledgeProvider() = default;

  // The answer to `question`; `context` is a map of hints, or null (the default).
  virtual async::Task<host::Value> query(std::string question, host::Value context = nullptr) = 0;
};

}  // namespace korvel::interfaces::ai
