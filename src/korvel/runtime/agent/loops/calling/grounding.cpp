#include "korvel/runtime/agent/loops/calling/grounding.hpp"

namespace korvel::runtime::agent::loops::calling {

std::string corrective_message(const std::vector<std::string>& missing) {
  std::string text = "Before answering, you must call the required tool(s): ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += ", ";
    text += missing[i];
  }
  return text + ".";
}

bool is_empty(const Value& result) {
  if (result.is_null()) return true;
  if (result.is_string()) return result.get_ref<const std::string&>().empty();
  if (result.is_array() || result.is_object()) return result.empty();
  return false;
}

GroundingVerdict evaluate(const std::set<std::string>& required,
                          const std::vector<ToolCallRecord>& records) {
  if (required.empty()) return {};
  std::set<std::string> called;
  std::set<std::string> evidenced;
  for (const auto& record : records) {
    called.insert(record.name);
    if (record.success && !is_empty(record.result)) evidenced.insert(record.name);
  }
  GroundingVerdict verdict;
  bool never_called = false;
  for (const auto& name : required) {  // a std::set iterates in ascending order
    if (evidenced.contains(name)) continue;
    verdict.unsatisfied.push_back(name);
    never_called = never_called || !called.contains(name);
  }
  if (!verdict.unsatisfied.empty()) verdict.reason = never_called ? "not_called" : "no_evidence";
  return verdict;
}

bool turn_is_recordable(const std::vector<std::string>& unsatisfied, bool refusal) {
  return unsatisfied.empty() || refusal;
}

Value grounding_metadata(const std::set<std::string>& required,
                         const std::vector<std::string>& unsatisfied,
                         const std::optional<std::string>& reason, bool refusal) {
  return Value{{"required", std::vector<std::string>(required.begin(), required.end())},
               {"unsatisfied", unsatisfied},
               {"reason", reason ? Value(*reason) : Value(nullptr)},
               {"refusal", refusal}};
}

}  // namespace korvel::runtime::agent::loops::calling
