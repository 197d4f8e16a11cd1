// DEPRECATED: the older direct writer of legacy memory entries, with a PII policy.
//
// Kept for host code written against it; the current write path is the store pipeline behind
// `MemoryRuntime`. Using the class is flagged at compile time, and every construction logs the
// deprecation warning on "memory.writer". One `write` checks the entry's id, content and tenant,
// applies the PII policy when a detector was given (REJECT refuses, MASK masks the content, AUDIT
// notes each finding's type and offsets under the metadata key "pii_detected", never the
// matched text; ALLOW keeps the entry as it is), stores the entry as a record (holding the
// record's lock in the loop's `RecordLocks` table, the one every read-change-write of a memory
// record takes, so none of them writes back a state read before this write) and returns the
// entry as stored. Each write is reported on the writer's own emitter ("memory_write_started",
// then "memory_write_completed" or, when an ordinary error ends the write, "memory_write_failed"
// before that error is raised again) and in debug lines of the structured logger "memory.writer"
// ("write_start", "pii_processed", "write_complete"). A handler of the completed event that
// raises is logged and the stored entry still returned: a stored write is never reported as
// failed. Errors of started and failed handlers reach the caller; a cancellation passes through.
//
//   MemoryWriter writer(backend, std::make_shared<LegacyPiiDetectorAdapter>(),
//                       PIIPolicy::MASK);
//   writer.events().on("memory_write_failed", events::make_handler([](events::Event&) {}));
//   MemoryEntry stored = co_await writer.write(
//       MemoryEntry{.id = "e1", .content = "mail ada@example.org", .tenant = "acme"});
//   // stored.content == "mail [REDACTED]"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/entry.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"

namespace korvel::memory {

// The outcome of checking an entry: `errors` in the order the checks ran.
struct ValidationResult {
  bool valid = false;
  std::vector<std::string> errors{};

  bool operator==(const ValidationResult&) const = default;
};

// Checks that the entry's id, content and tenant are not empty ("entry.id is required",
// "entry.content is required", "entry.tenant is required"); blanks count as present.
ValidationResult validate_entry(const MemoryEntry& entry);

// What the writer asks of a PII detector.
class LegacyPiiDetector {
 public:
  virtual ~LegacyPiiDetector() = default;
  // The findings in `text`; none when it holds no PII.
  virtual std::vector<PIIMatch> detect(std::string_view text) const = 0;
  // `text` with its findings replaced.
  virtual std::string mask(std::string_view text) const = 0;
};

// The built-in detector as a writer's detector.
class LegacyPiiDetectorAdapter : public LegacyPiiDetector {
 public:
  explicit LegacyPiiDetectorAdapter(PIIDetector detector = PIIDetector())
      : detector_(std::move(detector)) {}
  std::vector<PIIMatch> detect(std::string_view text) const override {
    return detector_.detect(text);
  }
  std::string mask(std::string_view text) const override { return detector_.mask(text); }

 private:
  PIIDetector detector_;
};

// Redaction of a text, for host code that supplies its own.
class PIIRedactor {
 public:
  virtual ~PIIRedactor() = default;
  virtual std::string redact(std::string_view text) const = 0;
};

class [[deprecated(
    "MemoryWriter is deprecated; store through MemoryRuntime (the store pipeline) "
    "instead")]] MemoryWriter {
 public:
  static constexpr std::string_view DEPRECATION_WARNING =
      "MemoryWriter is deprecated. Use korvel.memory.pipeline.store.StorePipeline instead.";

  // Logs the deprecation warning, every time.
  explicit MemoryWriter(std::shared_ptr<backend::MemoryBackend> backend,
                        std::shared_ptr<LegacyPiiDetector> pii_detector = nullptr,
                        PIIPolicy pii_policy = PIIPolicy::AUDIT);
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;

  // This writer's own emitter of the write events.
  events::EventEmitter& events() noexcept { return events_; }

  // Stores `entry` as described above and returns it as stored. ValueError "Invalid entry: " and
  // the validation errors joined with "; ", or "Entry rejected: PII detected (<n> matches)" under
  // REJECT, without storing; ValueError when its timestamp is not ISO-8601 text; the backend's
  // and the detector's errors as they are.
  async::Task<MemoryEntry> write(MemoryEntry entry);

 private:
  // Validation, PII policy (changing `entry`), storage and the "write_complete" line.
  async::Task<void> store(MemoryEntry & entry);

  std::shared_ptr<backend::MemoryBackend> backend_;
  std::shared_ptr<LegacyPiiDetector> pii_detector_;
  PIIPolicy pii_policy_;
  pipeline::RecordLocks record_locks_{};
  events::EventEmitter events_;
  logging::Logger log_;
};

}  // namespace korvel::memory
