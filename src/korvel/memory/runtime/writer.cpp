// The writer's own definitions name the deprecated class.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#include "korvel/memory/runtime/writer.hpp"

#include <exception>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::memory {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Each finding's category and offsets; the matched text would put the very secret in clear.
Value audit_annotation(const std::vector<PIIMatch>& matches) {
  Value annotation = Value::array();
  for (const auto& match : matches) {
    annotation.push_back(
        Value{{"type", to_string(match.type)}, {"start", match.start}, {"end", match.end}});
  }
  return annotation;
}

}  // namespace

ValidationResult validate_entry(const MemoryEntry& entry) {
  std::vector<std::string> errors;
  if (entry.id.empty()) errors.emplace_back("entry.id is required");
  if (entry.content.empty()) errors.emplace_back("entry.content is required");
  if (entry.tenant.empty()) errors.emplace_back("entry.tenant is required");
  return {.valid = errors.empty(), .errors = std::move(errors)};
}

MemoryWriter::MemoryWriter(std::shared_ptr<backend::MemoryBackend> backend,
                           std::shared_ptr<LegacyPiiDetector> pii_detector, PIIPolicy pii_policy)
    : backend_(std::move(backend)),
      pii_detector_(std::move(pii_detector)),
      pii_policy_(pii_policy),
      log_("memory.writer") {
  logging::get_named_logger("memory.writer")
      ->warning(std::string(DEPRECATION_WARNING), {{"category", "DeprecationWarning"}});
}

async::Task<MemoryEntry> MemoryWriter::write(MemoryEntry entry) {
  log_.debug("write_start", {{"entry_id", entry.id}, {"tenant", entry.tenant}});
  co_await events_.emit("memory_write_started", Value{{"entry_id", entry.id}});

  std::exception_ptr failure;
  Value failed;
  try {
    co_await store(entry);
  } catch (const std::exception& error) {
    failure = std::current_exception();
    failed = Value{{"entry_id", entry.id},
                   {"error", error.what()},
                   {"error_type", host::class_name_of(error)}};
  }
  if (failure) {
    co_await events_.emit("memory_write_failed", std::move(failed));
    std::rethrow_exception(failure);
  }
  try {
    co_await events_.emit("memory_write_completed", Value{{"entry_id", entry.id}});
  } catch (const std::exception& error) {
    log_.error("write_completed_handler_failed", error, {{"entry_id", entry.id}});
  }
  co_return entry;
}

async::Task<void> MemoryWriter::store(MemoryEntry& entry) {
  const ValidationResult validation = validate_entry(entry);
  if (!validation.valid) throw ValueError("Invalid entry: " + joined(validation.errors, "; "));
  if (pii_detector_) {
    const std::vector<PIIMatch> matches = pii_detector_->detect(entry.content);
    if (!matches.empty()) {
      switch (pii_policy_) {
        case PIIPolicy::REJECT:
          throw ValueError("Entry rejected: PII detected (" + std::to_string(matches.size()) +
                           " matches)");
        case PIIPolicy::MASK:
          entry.content = pii_detector_->mask(entry.content);
          break;
        case PIIPolicy::AUDIT:
          entry.metadata["pii_detected"] = audit_annotation(matches);
          break;
        case PIIPolicy::ALLOW:
          break;
      }
      log_.debug("pii_processed", {{"entry_id", entry.id},
                                   {"policy", to_string(pii_policy_)},
                                   {"matches", static_cast<std::int64_t>(matches.size())}});
    }
  }
  {
    const pipeline::RecordLocks::Held held = co_await record_locks_.hold(entry.tenant, entry.id);
    co_await backend_->put(entry.to_record());
  }
  log_.debug("write_complete", {{"entry_id", entry.id}});
}

}  // namespace korvel::memory
