// `OrganizationTracing`: an in-memory list of spans. A span is a map {"id": "span_<n>", "name",
// "attributes", "status"}; its status is "started" until `end_span` sets another. Spans are
// never removed. Offered to hosts; the library starts none.
//
//   OrganizationTracing tracing;
//   std::string id = tracing.start_span("route", Value{{"capability", "draft"}});  // "span_0"
//   tracing.end_span(id);                    // status "ok"
//   (*tracing.get_spans()[0])["status"];     // "ok"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::organization::observability {

class OrganizationTracing {
 public:
  // Records a span named `name` with `attributes` (a copy; null or an empty map gives an empty
  // map) and status "started"; returns its id, "span_" and the number of spans held before it.
  std::string start_span(std::string name, Value attributes = nullptr);
  // Sets the status of the first span whose id is `span_id`; an unknown id is ignored.
  void end_span(const std::string& span_id, std::string status = "ok");
  // The recorded spans in start order: a new list of the recorder's own span maps (changing a
  // map changes the recorded span; adding to the list changes nothing).
  std::vector<std::shared_ptr<Value>> get_spans() const;

 private:
  std::vector<std::shared_ptr<Value>> spans_;
};

}  // namespace korvel::organization::observability
