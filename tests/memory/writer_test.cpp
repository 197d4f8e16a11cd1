// The deprecated direct writer: validation, the PII policies, and the events around each write;
// it and the legacy entry repository beside a read-change-write of the record they write.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#include "korvel/memory/runtime/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "korvel/async/async.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/legacy_entry_repository.hpp"
#include "korvel/memory/reindex.hpp"
#include "memory/support/event_log.hpp"
#include "memory/support/gated_backend.hpp"
#include "memory/support/pipeline_fakes.hpp"
#include "memory/support/pipeline_fixture.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

using testing::EventLog;

const std::vector<std::string> EVENTS = {"memory_write_started", "memory_write_completed",
                                         "memory_write_failed"};

MemoryEntry entry(std::string content = "mail ada@example.org") {
  return {.id = "e1",
          .content = std::move(content),
          .tenant = "acme",
          .timestamp = "2024-05-01T12:00:00",
          .metadata = Value{{"source", "chat"}}};
}

struct Writer {
  explicit Writer(std::shared_ptr<LegacyPiiDetector> detector = nullptr,
                  std::optional<PIIPolicy> policy = std::nullopt)
      : writer(policy ? MemoryWriter(store, detector, *policy) : MemoryWriter(store, detector)),
        log(writer.events(), EVENTS) {}

  std::shared_ptr<backend::InMemoryBackend> store = std::make_shared<backend::InMemoryBackend>();
  MemoryWriter writer;
  EventLog log;
};

std::vector<std::string> debug_lines(const logging::LogCapture& capture) {
  return korvel::test_support::event_names_from(capture, "memory.writer");
}

TEST(MemoryWriter, StoresTheEntryAsARecordAndReportsIt) {
  Writer w;
  logging::LogCapture capture;
  const MemoryEntry stored = async::run(w.writer.write(entry()));
  EXPECT_EQ(stored, entry());
  const backend::RecordRef record = async::run(w.store->get("e1", "acme"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->content, "mail ada@example.org");
  EXPECT_EQ(record->created_at, host::Timestamp::naive(2024, 5, 1, 12));
  EXPECT_EQ(w.log.names(), (std::vector<std::string>{EVENTS[0], EVENTS[1]}));
  EXPECT_EQ(w.log.seen[1].second, (Value{{"entry_id", "e1"}}));
  EXPECT_EQ(debug_lines(capture), (std::vector<std::string>{"write_start", "write_complete"}));
  EXPECT_EQ(capture.events().at(0).fields, (Value{{"entry_id", "e1"}, {"tenant", "acme"}}));
}

TEST(MemoryWriter, InvalidEntriesAreRefusedAfterTheStartedEvent) {
  Writer w;
  const MemoryEntry blank{.id = "", .content = "", .tenant = ""};
  try {
    async::run(w.writer.write(blank));
    ADD_FAILURE() << "an empty entry was stored";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid entry: entry.id is required; entry.content is required; "
                 "entry.tenant is required");
  }
  EXPECT_EQ(w.log.names(), (std::vector<std::string>{EVENTS[0], EVENTS[2]}));
  EXPECT_EQ(w.log.seen[0].second, (Value{{"entry_id", ""}}));
  EXPECT_EQ(w.log.seen[1].second["error_type"], "ValueError");
  EXPECT_EQ(async::run(w.store->count("")), 0);

  EXPECT_TRUE(validate_entry({.id = " ", .content = " ", .tenant = " "}).valid);
  EXPECT_EQ(validate_entry({.id = "e", .content = ""}),
            (ValidationResult{.valid = false, .errors = {"entry.content is required"}}));
}

// Finds "secret" wherever it occurs, as an API key; masks it as the built-in detector would.
class ScriptedDetector : public LegacyPiiDetector {
 public:
  std::vector<PIIMatch> detect(std::string_view text) const override {
    std::vector<PIIMatch> found;
    for (auto at = text.find("secret"); at != std::string_view::npos;
         at = text.find("secret", at + 1)) {
      found.push_back({.type = PIICategory::API_KEY,
                       .value = "secret",
                       .start = static_cast<std::int64_t>(at),
                       .end = static_cast<std::int64_t>(at + 6),
                       .confidence = 0.9});
    }
    return found;
  }
  std::string mask(std::string_view text) const override {
    return LegacyPiiDetectorAdapter().mask(text) + " [masked]";
  }
};

TEST(MemoryWriter, ThePiiPolicyDecidesWhatIsStored) {
  struct Case {
    const char* name;
    bool detector;
    std::optional<PIIPolicy> policy;
    std::string content;
    std::string stored;
    Value pii_detected;  // null: the key is absent
    bool pii_line;
  };
  const Value audit = Value::array({Value{{"type", "api_key"}, {"start", 4}, {"end", 10}},
                                    Value{{"type", "api_key"}, {"start", 15}, {"end", 21}}});
  const Case cases[] = {
      {"no detector", false, PIIPolicy::MASK, "key secret", "key secret", nullptr, false},
      {"nothing found", true, PIIPolicy::MASK, "plain tea", "plain tea", nullptr, false},
      {"audit by default notes types and offsets only", true, std::nullopt, "key secret and secret",
       "key secret and secret", audit, true},
      {"allow keeps the entry", true, PIIPolicy::ALLOW, "key secret", "key secret", nullptr, true},
      {"mask stores the masked text", true, PIIPolicy::MASK, "key secret", "key secret [masked]",
       nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.detector ? std::make_shared<ScriptedDetector>() : nullptr, c.policy);
    logging::LogCapture capture;
    const MemoryEntry returned = async::run(w.writer.write(entry(c.content)));
    const backend::RecordRef record = async::run(w.store->get("e1", "acme"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->content, c.stored);
    EXPECT_EQ(returned.content, c.stored);
    EXPECT_EQ(record->metadata.value("pii_detected", Value()), c.pii_detected);
    EXPECT_EQ(returned.metadata, record->metadata);
    const auto lines = debug_lines(capture);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pii_processed"), c.pii_line ? 1 : 0);
  }
}

TEST(MemoryWriter, RejectRefusesWithoutStoring) {
  Writer w(std::make_shared<ScriptedDetector>(), PIIPolicy::REJECT);
  logging::LogCapture capture;
  try {
    async::run(w.writer.write(entry("one secret")));
    ADD_FAILURE() << "the entry was stored";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Entry rejected: PII detected (1 matches)");
  }
  EXPECT_EQ(async::run(w.store->count("acme")), 0);
  EXPECT_EQ(w.log.seen.back().second, (Value{{"entry_id", "e1"},
                                             {"error", "Entry rejected: PII detected (1 matches)"},
                                             {"error_type", "ValueError"}}));
  EXPECT_EQ(debug_lines(capture), std::vector<std::string>{"write_start"});
}

TEST(MemoryWriter, HandlerErrors) {
  {
    Writer w;
    w.log.raises[EVENTS[0]] = "no start";
    EXPECT_THROW(async::run(w.writer.write(entry())), RuntimeError);
    EXPECT_EQ(w.log.names(), std::vector<std::string>{EVENTS[0]});
    EXPECT_EQ(async::run(w.store->count("acme")), 0);
  }
  {
    // The entry is stored: a listener's failure must not report the write as failed.
    Writer w;
    w.log.raises[EVENTS[1]] = "listener down";
    logging::LogCapture capture;
    EXPECT_EQ(async::run(w.writer.write(entry())), entry());
    EXPECT_EQ(w.log.names(), (std::vector<std::string>{EVENTS[0], EVENTS[1]}));
    EXPECT_EQ(async::run(w.store->count("acme")), 1);
    const auto events = capture.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().level, logging::Level::ERROR);
    EXPECT_EQ(events.back().fields["error"], "listener down");
  }
}

TEST(MemoryWriter, EveryConstructionWarnsOfTheDeprecation) {
  logging::LogCapture capture;
  Writer first;
  Writer second;
  EXPECT_EQ(korvel::test_support::messages_from(capture, "memory.writer"),
            (std::vector<std::string>(2, std::string(MemoryWriter::DEPRECATION_WARNING))));
}

// The deprecated writers beside a read-change-write of the same record: each write holds the
// record's lock, so the state read before it is never written back over it.
MemoryEntry entry_of(std::string content) {
  return {.id = "m1",
          .content = std::move(content),
          .tenant = "default",
          .timestamp = "2024-05-01T12:00:00"};
}

TEST(LegacyWritersLock, AWriteBesideTheReindexerIsNotUndoneByIt) {
  // The reindexer parked after reading "m1" under its lock; the write of "m1" meanwhile must
  // stand once the reindexer is let go.
  enum class Writing { MEMORY_WRITER, REPOSITORY_STORE, REPOSITORY_DELETE };
  for (const Writing writer :
       {Writing::MEMORY_WRITER, Writing::REPOSITORY_STORE, Writing::REPOSITORY_DELETE}) {
    SCOPED_TRACE(static_cast<int>(writer));
    auto backend = std::make_shared<testing::GatedBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(backend);
    auto writes = std::make_shared<MemoryWriteRepository>(backend);
    async::run(writes->store(*testing::record("m1", "default", "old text")));
    EmbeddingReindexer reindexer(reads, writes, std::make_shared<testing::ScriptedEmbedder>());
    MemoryWriter memory_writer(backend);
    LegacyEntryRepository entries(backend);
    backend->park_after_get = "m1";
    auto write = [&]() -> async::Task<void> {
      switch (writer) {
        case Writing::MEMORY_WRITER:
          co_await memory_writer.write(entry_of("new text"));
          co_return;
        case Writing::REPOSITORY_STORE:
          co_await entries.store(entry_of("new text"));
          co_return;
        case Writing::REPOSITORY_DELETE:
          co_await entries.delete_("m1", "default");
          co_return;
      }
    };
    auto race = [&]() -> async::Task<void> {
      auto reindexing = async::spawn(reindexer.reindex("default"));
      co_await backend->parked.wait();
      auto writing = async::spawn(write());
      for (int turn = 0; turn < 20 && !writing.done(); ++turn) co_await async::yield_now();
      backend->opened.set();
      co_await reindexing;
      co_await writing;
    };
    async::run(race());
    const backend::RecordRef kept = async::run(reads->get("m1", "default"));
    if (writer == Writing::REPOSITORY_DELETE) {
      EXPECT_FALSE(kept) << "the reindexer wrote back a record deleted meanwhile";
    } else {
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->content, "new text") << "the reindexer wrote back the text read before";
    }
  }
}

}  // namespace
}  // namespace korvel::memory
