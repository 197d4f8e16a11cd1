#include "korvel/runtime/prediction/store.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

std::string not_found_message(std::string_view id) {
  return fmt::format("no prediction {} in this namespace", host::repr_string(id));
}

async::Task<void> PredictionStore::put(Prediction prediction, TenantOptions options) {
  return do_put(std::move(prediction), std::move(options.tenant));
}

async::Task<std::optional<Prediction>> PredictionStore::get(std::string id, TenantOptions options) {
  require_row_id("get() id", id);
  return do_get(std::move(id), std::move(options.tenant));
}

async::Task<std::vector<PredictionRow>> PredictionStore::list_by_status(
    std::optional<PredictionStatus> status, RowListOptions options) {
  return do_list_by_status(status, std::move(options));
}

async::Task<PredictionRow> PredictionStore::abandon(std::string id, std::string reason,
                                                    AbandonGuard guard, TenantOptions options) {
  require_row_id("abandon() id", id);
  return do_abandon(std::move(id), std::move(reason), std::move(guard), std::move(options.tenant));
}

async::Task<std::vector<PredictionRow>> PredictionStore::list_due(Timestamp before,
                                                                  RowListOptions options) {
  return do_list_due(before, std::move(options));
}

async::Task<std::int64_t> PredictionStore::append_evidence(std::string id, Evidence evidence,
                                                           TenantOptions options) {
  require_row_id("append_evidence() id", id);
  return do_append_evidence(std::move(id), std::move(evidence), std::move(options.tenant));
}

async::Task<std::vector<Evidence>> PredictionStore::list_evidence(std::string id,
                                                                  EvidenceListOptions options) {
  require_row_limit("limit", options.limit, EVIDENCE_LIMIT_WHY);
  require_row_id("list_evidence() id", id);
  return do_list_evidence(std::move(id), std::move(options));
}

async::Task<std::vector<std::string>> PredictionStore::namespaces() { return do_namespaces(); }

}  // namespace korvel::runtime::prediction
