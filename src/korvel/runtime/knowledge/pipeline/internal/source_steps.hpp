// What the pipelines that take a source through its lifecycle share once the work is done or
// has failed: the announcement a listener cannot undo, and the failure mark that never raises.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/value.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

// Emits `event` with `payload`. A listener's ordinary error is logged on `log` as the warning
// "<event> delivery failed; the <work> stands" (with its error fields and "source_id"): the
// work it announces is complete.
async::Task<void> announce(events::EventEmitter& emitter, std::string event, Value payload,
                           std::shared_ptr<logging::NamedLogger> log, std::string source_id,
                           std::string_view work);

// Stores the source record held under `source_id` as "failed", whatever state it holds;
// nothing when there is none. An ordinary error of its own is logged on `log` as a warning,
// never raised.
async::Task<void> mark_source_failed(const StorageRegistry& storage, std::string source_id,
                                     std::optional<std::string> tenant,
                                     std::shared_ptr<logging::NamedLogger> log);

}  // namespace korvel::runtime::knowledge::pipeline::internal
