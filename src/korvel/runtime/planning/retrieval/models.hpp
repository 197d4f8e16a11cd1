// The second step of RAG planning: which retrieval providers to ask, and how.
//
// A `RetrievalExecutionPlan` maps provider ids, in the planner's order of choice, to one
// `ProviderPlan` each: the query text, how many candidates to ask for, filters, a time-out, and
// the tenant and token budget the caller stamps on afterwards with `with_tenant` and
// `with_budget`. A `ProviderPlan` is what a retrieval provider receives. Plans are plain values:
// nothing is validated when one is built. Their `Value` forms name the time-outs "timeout".
//
//   RetrievalExecutionPlan plan{.providers = {{"knowledge", {.provider_id = "knowledge",
//                                                            .query = "solar panels"}}}};
//   RetrievalExecutionPlan scoped = with_budget(with_tenant(plan, "acme"), 2000);
//   scoped.providers.at("knowledge").tenant;   // "acme"
//   plan.providers.at("knowledge").tenant;     // still unset
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/host/value_codec.hpp"

namespace korvel::runtime::planning::retrieval {

struct ProviderPlan {
  std::string provider_id{};  // the registered provider; also its key in the plan's map
  std::string query{};
  std::optional<std::vector<double>> embedding{};  // a precomputed query vector
  std::int64_t top_k = 5;
  Value filters = Value::object();  // provider-specific
  double timeout_ms = 10000.0;
  Value metadata = Value::object();
  std::optional<std::string> tenant{};   // unset until stamped
  std::optional<std::int64_t> budget{};  // token budget; unset until stamped
};
// Field by field; maps compare as dicts do.
bool operator==(const ProviderPlan& a, const ProviderPlan& b);
// The display form, ProviderPlan(provider_id='knowledge', ...).
std::ostream& operator<<(std::ostream& out, const ProviderPlan& plan);

using ProviderPlans = host::OrderedMap<std::string, ProviderPlan>;

struct RetrievalExecutionPlan {
  ProviderPlans providers{};     // iterated in insertion order
  std::string fusion = "rrf";    // how the providers' lists are merged: "rrf", "none", ...
  std::string reranker = "rrf";  // the reranking step after fusion
  std::int64_t top_k = 10;       // results wanted from the whole plan
  double timeout_ms = 30000.0;
  std::int64_t budget = 4000;  // token budget of the whole plan
  Value metadata = Value::object();
  std::optional<std::string> tenant{};
};
bool operator==(const RetrievalExecutionPlan& a, const RetrievalExecutionPlan& b);
std::ostream& operator<<(std::ostream& out, const RetrievalExecutionPlan& plan);

// `plan` with `tenant` set on it and on every provider plan, every other field and the order of
// the providers kept. An unset `tenant` answers the plan as it is; an empty text is stamped.
RetrievalExecutionPlan with_tenant(RetrievalExecutionPlan plan, std::optional<std::string> tenant);
// `plan` with `budget` set on it and on every provider plan (0 included); an unset `budget`
// answers the plan as it is.
RetrievalExecutionPlan with_budget(RetrievalExecutionPlan plan, std::optional<std::int64_t> budget);

}  // namespace korvel::runtime::planning::retrieval

namespace korvel::host {

template <>
struct ValueCodec<runtime::planning::retrieval::ProviderPlan> {
  static Value to_value(const runtime::planning::retrieval::ProviderPlan& plan);
  // TypeError or ValueError naming the field for a value that does not fit.
  static runtime::planning::retrieval::ProviderPlan from_value(const Value& value);
  static std::string repr(const runtime::planning::retrieval::ProviderPlan& plan);
};

template <>
struct ValueCodec<runtime::planning::retrieval::RetrievalExecutionPlan> {
  static Value to_value(const runtime::planning::retrieval::RetrievalExecutionPlan& plan);
  static runtime::planning::retrieval::RetrievalExecutionPlan from_value(const Value& value);
  static std::string repr(const runtime::planning::retrieval::RetrievalExecutionPlan& plan);
};

}  // namespace korvel::host
