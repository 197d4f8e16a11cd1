#include "korvel/organization/observability/tracing.hpp"

#include <utility>

namespace korvel::organization::observability {

std::string OrganizationTracing::start_span(std::string name, Value attributes) {
  std::string id = "span_" + std::to_string(spans_.size());
  if (attributes.is_null() || (attributes.is_object() && attributes.empty())) {
    attributes = Value::object();
  }
  spans_.push_back(std::make_shared<Value>(Value{{"id", id},
                                                 {"name", std::move(name)},
                                                 {"attributes", std::move(attributes)},
                                                 {"status", "started"}}));
  return id;
}

void OrganizationTracing::end_span(const std::string& span_id, std::string status) {
  for (auto& span : spans_) {
    if ((*span)["id"] == span_id) {
      (*span)["status"] = std::move(status);
      return;
    }
  }
}

std::vector<std::shared_ptr<Value>> OrganizationTracing::get_spans() const { return spans_; }

}  // namespace korvel::organization::observability
