#include "korvel/runtime/planning/retrieval/models.hpp"

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"

namespace korvel::runtime::planning::retrieval {
namespace wire {

// The plans as their `Value` and display forms spell them: the time-outs are "timeout".
struct ProviderPlan {
  std::string provider_id{};
  std::string query{};
  std::optional<std::vector<double>> embedding{};
  std::int64_t top_k = 5;
  Value filters = Value::object();
  double timeout = 10000.0;
  Value metadata = Value::object();
  std::optional<std::string> tenant{};
  std::optional<std::int64_t> budget{};
};
BOOST_DESCRIBE_STRUCT(ProviderPlan, (),
                      (provider_id, query, embedding, top_k, filters, timeout, metadata, tenant,
                       budget))

struct RetrievalExecutionPlan {
  ProviderPlans providers{};
  std::string fusion = "rrf";
  std::string reranker = "rrf";
  std::int64_t top_k = 10;
  double timeout = 30000.0;
  std::int64_t budget = 4000;
  Value metadata = Value::object();
  std::optional<std::string> tenant{};
};
BOOST_DESCRIBE_STRUCT(RetrievalExecutionPlan, (),
                      (providers, fusion, reranker, top_k, timeout, budget, metadata, tenant))

ProviderPlan of(const retrieval::ProviderPlan& p) {
  return {p.provider_id, p.query,    p.embedding, p.top_k, p.filters,
          p.timeout_ms,  p.metadata, p.tenant,    p.budget};
}
retrieval::ProviderPlan of(ProviderPlan&& p) {
  return {std::move(p.provider_id),
          std::move(p.query),
          std::move(p.embedding),
          p.top_k,
          std::move(p.filters),
          p.timeout,
          std::move(p.metadata),
          std::move(p.tenant),
          p.budget};
}
RetrievalExecutionPlan of(const retrieval::RetrievalExecutionPlan& p) {
  return {p.providers, p.fusion, p.reranker, p.top_k, p.timeout_ms, p.budget, p.metadata, p.tenant};
}
retrieval::RetrievalExecutionPlan of(RetrievalExecutionPlan&& p) {
  return {std::move(p.providers),
          std::move(p.fusion),
          std::move(p.reranker),
          p.top_k,
          p.timeout,
          p.budget,
          std::move(p.metadata),
          std::move(p.tenant)};
}

}  // namespace wire

bool operator==(const ProviderPlan& a, const ProviderPlan& b) {
  return a.provider_id == b.provider_id && a.query == b.query && a.embedding == b.embedding &&
         a.top_k == b.top_k && host::value_equal(a.filters, b.filters) &&
         a.timeout_ms == b.timeout_ms && host::value_equal(a.metadata, b.metadata) &&
         a.tenant == b.tenant && a.budget == b.budget;
}

std::ostream& operator<<(std::ostream& out, const ProviderPlan& plan) {
  return out << host::ValueCodec<ProviderPlan>::repr(plan);
}

bool operator==(const RetrievalExecutionPlan& a, const RetrievalExecutionPlan& b) {
  return a.providers == b.providers && a.fusion == b.fusion && a.reranker == b.reranker &&
         a.top_k == b.top_k && a.timeout_ms == b.timeout_ms && a.budget == b.budget &&
         host::value_equal(a.metadata, b.metadata) && a.tenant == b.tenant;
}

std::ostream& operator<<(std::ostream& out, const RetrievalExecutionPlan& plan) {
  return out << host::ValueCodec<RetrievalExecutionPlan>::repr(plan);
}

RetrievalExecutionPlan with_tenant(RetrievalExecutionPlan plan, std::optional<std::string> tenant) {
  if (!tenant) return plan;
  for (auto it = plan.providers.begin(); it != plan.providers.end(); ++it) {
    it.value().tenant = tenant;
  }
  plan.tenant = std::move(tenant);
  return plan;
}

RetrievalExecutionPlan with_budget(RetrievalExecutionPlan plan,
                                   std::optional<std::int64_t> budget) {
  if (!budget) return plan;
  for (auto it = plan.providers.begin(); it != plan.providers.end(); ++it) {
    it.value().budget = budget;
  }
  plan.budget = *budget;
  return plan;
}

}  // namespace korvel::runtime::planning::retrieval

namespace korvel::host {

using runtime::planning::retrieval::ProviderPlan;
using runtime::planning::retrieval::RetrievalExecutionPlan;
namespace wire = runtime::planning::retrieval::wire;

Value ValueCodec<ProviderPlan>::to_value(const ProviderPlan& plan) {
  return host::to_value(wire::of(plan));
}
ProviderPlan ValueCodec<ProviderPlan>::from_value(const Value& value) {
  return wire::of(host::from_value<wire::ProviderPlan>(value));
}
std::string ValueCodec<ProviderPlan>::repr(const ProviderPlan& plan) {
  return record_repr(wire::of(plan));
}

Value ValueCodec<RetrievalExecutionPlan>::to_value(const RetrievalExecutionPlan& plan) {
  return host::to_value(wire::of(plan));
}
RetrievalExecutionPlan ValueCodec<RetrievalExecutionPlan>::from_value(const Value& value) {
  return wire::of(host::from_value<wire::RetrievalExecutionPlan>(value));
}
std::string ValueCodec<RetrievalExecutionPlan>::repr(const RetrievalExecutionPlan& plan) {
  return record_repr(wire::of(plan));
}

}  // namespace korvel::host
