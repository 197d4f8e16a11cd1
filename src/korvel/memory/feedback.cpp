#include "korvel/memory/feedback.hpp"

#include "korvel/host/record.hpp"
#include "korvel/memory/internal/map_form.hpp"

namespace korvel::memory {

Value Feedback::to_dict() const { return host::to_value(*this); }

Feedback Feedback::from_dict(const Value& data) {
  using internal::read_or;
  Feedback judgement;
  judgement.id = host::as_string(host::at_key(data, "id"));
  judgement.result_id = host::as_string(host::at_key(data, "result_id"));
  judgement.type = internal::read_member<FeedbackType>(host::at_key(data, "type"));
  judgement.comment = read_or<std::string>(data, "comment", "");
  judgement.timestamp = read_or<std::string>(data, "timestamp", memory_now_text());
  judgement.user_id = read_or<std::string>(data, "user_id", "");
  judgement.metadata = read_or<Value>(data, "metadata", Value::object());
  return judgement;
}

}  // namespace korvel::memory
