#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "runtime/workflow/retrying_store.hpp"
#include "support/child_process.hpp"
#include "support/manual_clock.hpp"
#include "support/read_only_opens.hpp"

namespace korvel::runtime::workflow {
namespace {

namespace fs = std::filesystem;

// A database file that is removed, with its WAL companions, at the end of the test.
struct TempDatabase {
  fs::path path = fs::temp_directory_path() / ("korvel_cp_" + host::uuid4_hex() + ".db");
  ~TempDatabase() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

struct InMemoryStore {
  static std::unique_ptr<InMemoryCheckpointManager> make(CheckpointIdSource ids) {
    return std::make_unique<InMemoryCheckpointManager>(std::move(ids));
  }
};
struct SqliteMemoryStore {
  static std::unique_ptr<SQLiteCheckpointManager> make(CheckpointIdSource ids) {
    return std::make_unique<SQLiteCheckpointManager>(":memory:", std::move(ids));
  }
};
struct SqliteFileStore {
  static inline TempDatabase* file = nullptr;
  static std::unique_ptr<SQLiteCheckpointManager> make(CheckpointIdSource ids) {
    return std::make_unique<SQLiteCheckpointManager>(file->path.string(), std::move(ids));
  }
};

template <class Kind>
class WorkflowCheckpointStore : public ::testing::Test {
 protected:
  WorkflowCheckpointStore() { SqliteFileStore::file = &file_; }
  auto make(CheckpointIdSource ids = new_checkpoint_id) { return Kind::make(std::move(ids)); }
  TempDatabase file_;
};
using StoreKinds = ::testing::Types<InMemoryStore, SqliteMemoryStore, SqliteFileStore>;
TYPED_TEST_SUITE(WorkflowCheckpointStore, StoreKinds);

TYPED_TEST(WorkflowCheckpointStore, SavesLoadsListsAndDeletes) {
  auto store = this->make();
  EXPECT_EQ(async::run(store->load_latest("a")), std::nullopt);
  EXPECT_EQ(async::run(store->load_checkpoint("cp_00000000")), std::nullopt);
  EXPECT_EQ(async::run(store->delete_checkpoints("a")), 0);
  EXPECT_TRUE(async::run(store->list_checkpoints("a")).empty());

  const Value first{{"z", 1}, {"a", "\u00e9\U0001F600"}, {"n", nullptr}, {"f", 2.5}};
  const std::string id1 = async::run(store->save_checkpoint("a", first));
  const std::string id2 = async::run(store->save_checkpoint("a", Value{{"n", 2}}));
  async::run(store->save_checkpoint("b", Value{{"n", 3}}));
  EXPECT_TRUE(std::regex_match(id1, std::regex("cp_[0-9a-f]{8}"))) << id1;
  EXPECT_NE(id1, id2);
  const auto loaded = async::run(store->load_checkpoint(id1));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dump(), first.dump());  // key order and kinds kept
  EXPECT_EQ(async::run(store->load_latest("a")), (Value{{"n", 2}}));
  EXPECT_EQ(async::run(store->list_checkpoints("a")), (std::vector<std::string>{id1, id2}));

  EXPECT_EQ(async::run(store->delete_checkpoints("a")), 2);
  EXPECT_EQ(async::run(store->delete_checkpoints("a")), 0);
  EXPECT_EQ(async::run(store->load_latest("a")), std::nullopt);
  EXPECT_EQ(async::run(store->load_checkpoint(id1)), std::nullopt);
  EXPECT_EQ(async::run(store->load_latest("b")), (Value{{"n", 3}}));

  const std::string none = async::run(store->save_checkpoint("c", nullptr));
  EXPECT_EQ(async::run(store->load_checkpoint(none)), std::nullopt);
  EXPECT_EQ(async::run(store->load_latest("c")), std::nullopt);
}

TYPED_TEST(WorkflowCheckpointStore, RepeatingIdSourceNeverOverwrites) {
  std::vector<std::string> draws = {"cp_1", "cp_1", "cp_1", "cp_2"};
  auto next = std::make_shared<std::size_t>(0);
  auto store = this->make([draws, next] { return draws[(*next)++ % draws.size()]; });
  EXPECT_EQ(async::run(store->save_checkpoint("a", Value{{"n", 1}})), "cp_1");
  EXPECT_EQ(async::run(store->save_checkpoint("b", Value{{"n", 2}})), "cp_2");
  EXPECT_EQ(async::run(store->load_checkpoint("cp_1")), (Value{{"n", 1}}));
}

async::Task<std::vector<std::string>> save_many(WorkflowCheckpointInterface& store, int count) {
  std::vector<async::Task<std::string>> saves;
  for (int i = 0; i < count; ++i) saves.push_back(store.save_checkpoint("run", Value{{"i", i}}));
  co_return co_await async::gather(std::move(saves));
}

TYPED_TEST(WorkflowCheckpointStore, ConcurrentSavesAllLand) {
  auto store = this->make();
  const auto ids = async::run(save_many(*store, 50));
  auto listed = async::run(store->list_checkpoints("run"));
  ASSERT_EQ(listed.size(), 50u);
  auto sorted_ids = ids;
  std::sort(sorted_ids.begin(), sorted_ids.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, sorted_ids);
  EXPECT_EQ(std::unique(sorted_ids.begin(), sorted_ids.end()), sorted_ids.end());
}

TYPED_TEST(WorkflowCheckpointStore, LatestIsTheLastSavedWhateverTheClock) {
  test_support::ManualWallClock clock;
  auto store = this->make();
  async::run(store->save_checkpoint("run", Value{{"n", 1}}));
  clock.advance_ms(-3.6e6);
  async::run(store->save_checkpoint("run", Value{{"n", 2}}));
  EXPECT_EQ(async::run(store->load_latest("run")), (Value{{"n", 2}}));
}

TYPED_TEST(WorkflowCheckpointStore, AClaimIsHandedTheLatestAndSavesOnlyWhatItAnswers) {
  auto store = this->make();
  std::vector<std::optional<StoredCheckpoint>> handed;
  auto claim = [&handed](std::optional<Value> answer) -> CheckpointClaim {
    return [&handed, answer](const StoredCheckpoint* latest) {
      handed.push_back(latest ? std::optional<StoredCheckpoint>(*latest) : std::nullopt);
      return answer;
    };
  };
  // No checkpoint: handed nothing; a claim may still save the run's first.
  EXPECT_FALSE(async::run(store->claim_latest("a", claim(std::nullopt))));
  EXPECT_TRUE(async::run(store->list_checkpoints("a")).empty());
  const auto first = async::run(store->claim_latest("a", claim(Value{{"n", 1}})));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, (Value{{"n", 1}}));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_FALSE(handed[0]);
  EXPECT_FALSE(handed[1]);

  // Handed the latest with its id; a declined claim saves nothing, a failing one neither.
  const std::string saved = async::run(store->save_checkpoint("a", Value{{"n", 2}}));
  EXPECT_FALSE(async::run(store->claim_latest("a", claim(std::nullopt))));
  ASSERT_TRUE(handed[2]);
  EXPECT_EQ(handed[2]->checkpoint_id, saved);
  EXPECT_EQ(handed[2]->state, (Value{{"n", 2}}));
  EXPECT_THROW(async::run(store->claim_latest("a",
                                              [](const StoredCheckpoint*) -> std::optional<Value> {
                                                throw ValueError("no claim");
                                              })),
               ValueError);
  const auto second = async::run(store->claim_latest("a", claim(Value{{"n", 3}})));
  ASSERT_TRUE(second);
  EXPECT_EQ(async::run(store->list_checkpoints("a")),
            (std::vector<std::string>{first->checkpoint_id, saved, second->checkpoint_id}));
  EXPECT_EQ(async::run(store->load_latest("a")), (Value{{"n", 3}}));
  EXPECT_EQ(async::run(store->load_checkpoint(second->checkpoint_id)), (Value{{"n", 3}}));
}

// A going run's checkpoint as a runtime hands it over: its state and the claim of `runtime`.
Value held_state(const std::string& runtime, double at) {
  return Value{{"status", "running"},
               {"node_outputs", {{"a", {{"n", 1}}}}},
               {"claim", {{"runtime", runtime}, {"pid", 7}, {"at", at}, {"until", at + 30}}}};
}

Value without_claim(Value state) {
  state.erase("claim");
  return state;
}

template <class Kind>
class WorkflowClaimRecord : public WorkflowCheckpointStore<Kind> {};
using LibraryStores = ::testing::Types<InMemoryStore, SqliteFileStore>;
TYPED_TEST_SUITE(WorkflowClaimRecord, LibraryStores);

TYPED_TEST(WorkflowClaimRecord, TheClaimIsKeptBesideTheStateAndRenewedAlone) {
  test_support::ManualWallClock clock;
  auto store = this->make();
  const std::string first =
      *async::run(store->save_guarded("r", held_state("A", 100), [](auto*) { return true; }));
  EXPECT_EQ(async::run(store->load_latest("r")), without_claim(held_state("A", 100)));
  EXPECT_EQ(async::run(store->load_claim("r")), held_state("A", 100)["claim"]);

  // Claims are handed the state with its claim; guards at least its status and claim.
  std::optional<StoredCheckpoint> handed;
  async::run(store->claim_latest("r", [&](const StoredCheckpoint* latest) {
    handed = *latest;
    return std::optional<Value>();
  }));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->checkpoint_id, first);
  EXPECT_EQ(handed->state, held_state("A", 100));
  async::run(store->save_guarded("r", held_state("A", 110), [&](const StoredCheckpoint* latest) {
    handed = *latest;
    return true;
  }));
  EXPECT_EQ(handed->checkpoint_id, first);
  EXPECT_EQ(handed->state["status"], "running");
  EXPECT_EQ(handed->state["claim"], held_state("A", 100)["claim"]);
  // A save naming the same holder for a term that ends later (a node's save renewing the claim)
  // moves the term.
  EXPECT_EQ(async::run(store->load_claim("r")), held_state("A", 110)["claim"]);

  // A renewal moves the term of the holder's claim, from the store's clock, and saves nothing.
  const std::optional<double> renewed = async::run(store->renew_claim("r", "A", 20));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, clock.now().epoch_seconds());
  Value claim = held_state("A", 110)["claim"];
  claim["at"] = *renewed;
  claim["until"] = *renewed + 20;
  EXPECT_EQ(async::run(store->load_claim("r")), claim);
  EXPECT_EQ(async::run(store->list_checkpoints("r")).size(), 2u);
  EXPECT_EQ(async::run(store->load_latest("r")), without_claim(held_state("A", 110)));
  EXPECT_FALSE(async::run(store->renew_claim("r", "B", 20)));
  EXPECT_FALSE(async::run(store->renew_claim("none", "A", 20)));
  EXPECT_EQ(async::run(store->load_claim("r")), claim);
  // A save naming the same holder for a term that ends no later (one built before the renewal
  // landed) leaves the renewed claim as it is.
  async::run(store->save_guarded("r", held_state("A", 110), [](auto*) { return true; }));
  EXPECT_EQ(async::run(store->load_claim("r")), claim);

  // A state saved by `save_checkpoint` is kept as given, and its claim is its checkpoint's claim.
  async::run(store->save_checkpoint("r", held_state("C", 200)));
  EXPECT_EQ(async::run(store->load_latest("r")), held_state("C", 200));
  EXPECT_EQ(async::run(store->load_claim("r")), held_state("C", 200)["claim"]);
  async::run(store->save_guarded("r", without_claim(held_state("C", 0)),
                                 [&](const StoredCheckpoint* latest) {
                                   handed = *latest;
                                   return true;
                                 }));
  EXPECT_EQ(handed->state["claim"], held_state("C", 200)["claim"]);
  // A save without a claim (a run's end) leaves the run unclaimed; a delete forgets the record.
  EXPECT_EQ(async::run(store->load_claim("r")), std::nullopt);
  EXPECT_FALSE(async::run(store->renew_claim("r", "C", 20)));
  async::run(store->save_guarded("r", held_state("D", 300), [](auto*) { return true; }));
  EXPECT_EQ(async::run(store->delete_checkpoints("r")), 6);
  EXPECT_EQ(async::run(store->load_claim("r")), std::nullopt);
  EXPECT_FALSE(async::run(store->renew_claim("r", "D", 20)));
}

TEST(WorkflowCheckpointDefaults, AClaimCalledAgainAnswersTheWholeStateEachTime) {
  test_support::ManualWallClock clock;
  test::RetryingStore store;
  ASSERT_TRUE(
      async::run(store.save_guarded("r", held_state("A", 100), [](auto*) { return true; })));
  ASSERT_TRUE(
      async::run(store.save_guarded("r", held_state("A", 110), [](auto*) { return true; })));
  EXPECT_EQ(store.claim_calls, 4);
  ASSERT_EQ(store.rows["r"].size(), 2u);
  EXPECT_EQ(store.rows["r"][0].state, held_state("A", 100));
  EXPECT_EQ(store.rows["r"][1].state, held_state("A", 110));
  // The defaults keep the claim in the state: a renewal saves a copy of it with the new term.
  const std::optional<double> renewed = async::run(store.renew_claim("r", "A", 20));
  ASSERT_TRUE(renewed);
  Value expected = held_state("A", 110);
  expected["claim"]["at"] = *renewed;
  expected["claim"]["until"] = *renewed + 20;
  EXPECT_EQ(store.rows["r"].back().state, expected);
  EXPECT_EQ(async::run(store.load_claim("r")), expected["claim"]);
  EXPECT_FALSE(async::run(store.renew_claim("r", "B", 20)));
  EXPECT_EQ(store.rows["r"].size(), 3u);
}

TEST(WorkflowSqliteCheckpoints, AGuardedSaveAndARenewalReadTheClaimRecordNotTheState) {
  // The state of the run's latest checkpoint is made unreadable behind the store's back: a
  // guarded save, a renewal and a look at the claim still work, as none of them reads it.
  TempDatabase file;
  SQLiteCheckpointManager store(file.path.string());
  async::run(store.save_guarded("r", held_state("A", 100), [](auto*) { return true; }));
  {
    infrastructure::sqlite::Connection raw(file.path.string());
    raw.exec("UPDATE workflow_checkpoints SET state_json = '{not json'");
  }
  EXPECT_TRUE(async::run(store.renew_claim("r", "A", 30)));
  EXPECT_TRUE(async::run(store.load_claim("r")));
  EXPECT_TRUE(async::run(store.save_guarded("r", held_state("A", 110), [](const auto* latest) {
    return latest != nullptr && latest->state["status"] == "running";
  })));
  EXPECT_EQ(async::run(store.load_latest("r")), without_claim(held_state("A", 110)));
}

TEST(WorkflowSqliteCheckpoints, AGuardedSaveIsHandedTheHolderAsStoredNow) {
  // A store decodes a stored holder once for as long as its text stays the same: another
  // connection's claim, and a holder changed behind the store's back, are what its next guard is
  // handed.
  TempDatabase file;
  SQLiteCheckpointManager one(file.path.string());
  SQLiteCheckpointManager two(file.path.string());
  std::optional<StoredCheckpoint> handed;
  const auto look = [&](const StoredCheckpoint* latest) {
    handed = *latest;
    return true;
  };
  const auto state_of = [](const std::string& holder) {
    return held_state(holder, holder == "A" ? 100 : 200);
  };
  async::run(one.save_guarded("r", state_of("A"), [](auto*) { return true; }));
  struct Step {
    SQLiteCheckpointManager* store;
    const char* saves;
    const char* sees;
  };
  for (const Step step :
       {Step{&one, "A", "A"}, Step{&two, "B", "A"}, Step{&one, "A", "B"}, Step{&one, "A", "A"}}) {
    SCOPED_TRACE(std::string(step.saves) + " sees " + step.sees);
    handed.reset();
    async::run(step.store->save_guarded("r", state_of(step.saves), look));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->state["claim"], state_of(step.sees)["claim"]);
  }
  {
    infrastructure::sqlite::Connection raw(file.path.string());
    raw.exec("UPDATE workflow_claims SET holder = '[1]'");
  }
  EXPECT_THROW(async::run(one.save_guarded("r", state_of("A"), look)), host::TypeError);
}

// Writes the file as a build that kept claims in the states left it: in WAL mode, the checkpoints
// table alone, one checkpoint of "r" claimed by "A" in its state.
void write_file_of_a_build_without_claim_records(const fs::path& path) {
  infrastructure::sqlite::Connection raw(path.string());
  raw.exec("PRAGMA journal_mode=WAL");
  raw.exec(
      "CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, workflow_id TEXT NOT "
      "NULL, state_json TEXT NOT NULL, created_at REAL NOT NULL)");
  raw.exec("CREATE INDEX idx_workflow_checkpoints_workflow ON workflow_checkpoints(workflow_id)");
  infrastructure::sqlite::Statement insert(
      raw, "INSERT INTO workflow_checkpoints VALUES ('cp_old', 'r', ?, 0)");
  insert.bind(1, host::json_dumps(held_state("A", 100)));
  insert.step();
}

// What `store`, open on the file `path` of a build that kept claims in the states, reads of it and
// how its first guarded save continues the run.
void expect_continues_file_without_claim_records(SQLiteCheckpointManager& store,
                                                 const fs::path& path) {
  EXPECT_EQ(async::run(store.load_claim("r")), held_state("A", 100)["claim"]);
  EXPECT_FALSE(async::run(store.renew_claim("r", "A", 30))) << "a claim in a state is not renewed";
  std::optional<StoredCheckpoint> handed;
  async::run(store.save_guarded("r", held_state("B", 200), [&](const StoredCheckpoint* latest) {
    handed = *latest;
    return true;
  }));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->checkpoint_id, "cp_old");
  EXPECT_EQ(handed->state["claim"], held_state("A", 100)["claim"]);
  // From the first guarded save on, the claim is the record's; the rows keep their shape.
  EXPECT_EQ(async::run(store.load_claim("r")), held_state("B", 200)["claim"]);
  EXPECT_EQ(async::run(store.load_latest("r")), without_claim(held_state("B", 200)));
  infrastructure::sqlite::Connection raw(path.string());
  infrastructure::sqlite::Statement columns(raw,
                                            "SELECT group_concat(name) FROM "
                                            "pragma_table_info('workflow_checkpoints')");
  ASSERT_TRUE(columns.step());
  EXPECT_EQ(columns.text(0), "checkpoint_id,workflow_id,state_json,created_at");
}

TEST(WorkflowSqliteCheckpoints, AFileOfABuildThatKeptClaimsInTheStateOpensAndContinues) {
  TempDatabase file;
  write_file_of_a_build_without_claim_records(file.path);
  SQLiteCheckpointManager store(file.path.string());
  expect_continues_file_without_claim_records(store, file.path);
}

TEST(WorkflowSqliteCheckpoints, AFileOfABuildThatKeptClaimsInTheStateFoundAtAReopenContinues) {
  // After `close`, a backup of the previous build is restored at the path: the store opens it
  // again as it would have opened it first.
  TempDatabase file;
  SQLiteCheckpointManager store(file.path.string());
  async::run(store.save_guarded("r", held_state("Z", 50), [](auto*) { return true; }));
  store.close();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.path.string() + suffix);
  write_file_of_a_build_without_claim_records(file.path);
  std::optional<StoredCheckpoint> handed;
  async::run(store.claim_latest("r", [&](const StoredCheckpoint* latest) {
    handed = *latest;
    return std::optional<Value>();
  }));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->state, held_state("A", 100));
  expect_continues_file_without_claim_records(store, file.path);
}

TEST(WorkflowSqliteCheckpoints, AFileWithoutClaimRecordsOpensWhileAnotherWriterHoldsItsLock) {
  // Another connection holds the write lock past the busy time-out: the store opens without
  // making the claims table, reads the claims the states carry, and makes the table at its first
  // write once the lock is free.
  TempDatabase file;
  write_file_of_a_build_without_claim_records(file.path);
  auto holder = std::make_unique<infrastructure::sqlite::Connection>(file.path.string());
  holder->exec("BEGIN IMMEDIATE");
  SQLiteCheckpointManager store(file.path.string());
  EXPECT_EQ(async::run(store.load_claim("r")), held_state("A", 100)["claim"]);
  EXPECT_EQ(async::run(store.load_latest("r")), held_state("A", 100));
  holder.reset();
  async::run(store.save_guarded("r", held_state("B", 200), [](auto*) { return true; }));
  EXPECT_EQ(async::run(store.load_claim("r")), held_state("B", 200)["claim"]);
  EXPECT_TRUE(async::run(store.renew_claim("r", "B", 30)));
  SQLiteCheckpointManager again(file.path.string());
  EXPECT_TRUE(async::run(again.renew_claim("r", "B", 30)));
}

TEST(WorkflowSqliteCheckpoints, AFileWithoutClaimRecordsOpensReadOnlyAndAnswersItsClaims) {
  for (const auto& c : test_support::kReadOnlyOpens) {
    SCOPED_TRACE(c.name);
    TempDatabase file;
    write_file_of_a_build_without_claim_records(file.path);
    if (!c.protect(file.path.string(), true)) {
      std::cout << "skipped: " << c.name << " is not supported here\n";
      continue;
    }
    struct Lift {
      decltype(c)& protected_by;
      const fs::path& path;
      ~Lift() { protected_by.protect(path.string(), false); }
    } lifted{c, file.path};
    SQLiteCheckpointManager store(c.open_path(file.path.string()));
    EXPECT_EQ(async::run(store.list_runs()), std::vector<std::string>{"r"});
    EXPECT_EQ(async::run(store.load_latest("r")), held_state("A", 100));
    EXPECT_EQ(async::run(store.load_claim("r")), held_state("A", 100)["claim"]);
    EXPECT_THROW(
        async::run(store.save_guarded("r", held_state("B", 200), [](auto*) { return true; })),
        infrastructure::sqlite::SqliteError);
  }
}

TEST(WorkflowSqliteCheckpoints, AClaimOnAnotherConnectionWaitsForOneUnderWayAndSeesIt) {
  // The second claim starts while the first is deciding, inside its transaction: it waits for
  // that transaction's commit and is handed the first's checkpoint. A claim that read the latest
  // before taking the file's write lock would be handed the checkpoint both started from, unless
  // the first's commit beat its read: the first waits a moment for that read before answering.
  TempDatabase file;
  SQLiteCheckpointManager one(file.path.string());
  SQLiteCheckpointManager two(file.path.string());
  const std::string start = async::run(one.save_checkpoint("run", Value{{"n", 0}}));
  std::optional<std::string> second_saw;
  std::atomic<bool> second_decided{false};
  std::thread second;
  const auto first = async::run(one.claim_latest("run", [&](const StoredCheckpoint* latest) {
    second = std::thread([&] {
      async::run(two.claim_latest("run", [&](const StoredCheckpoint* seen) {
        second_saw = seen ? std::optional<std::string>(seen->checkpoint_id) : std::nullopt;
        second_decided = true;
        return std::optional<Value>();
      }));
    });
    for (int waited = 0; waited < 100 && !second_decided; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return latest ? std::optional<Value>(Value{{"n", 1}}) : std::nullopt;
  }));
  second.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(second_saw, first->checkpoint_id) << "the second claim was handed " << start;
}

TEST(WorkflowSqliteCheckpoints, FilesAreSharedAndSurviveClose) {
  TempDatabase file;
  SQLiteCheckpointManager one(file.path.string());
  SQLiteCheckpointManager two(file.path.string());
  const std::string id = async::run(one.save_checkpoint("run", Value{{"text", "\u00e9"}}));
  EXPECT_EQ(async::run(two.load_checkpoint(id)), (Value{{"text", "\u00e9"}}));

  one.close();
  one.close();
  EXPECT_EQ(async::run(one.load_latest("run")), (Value{{"text", "\u00e9"}}));
  SQLiteCheckpointManager again(file.path.string());
  EXPECT_EQ(async::run(again.list_checkpoints("run")), (std::vector<std::string>{id}));

  infrastructure::sqlite::Connection raw(file.path.string());
  infrastructure::sqlite::Statement row(raw, "SELECT state_json FROM workflow_checkpoints");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.text(0), R"({"text": "\u00e9"})");
}

TEST(WorkflowSqliteCheckpoints, ProcessesOpeningOneNewFileTogetherAllOpenIt) {
  // Workers of one host start on one file at the same instant; the first to create it must not
  // make the others fail. Several rounds, each on a new file, give the race its chances.
  constexpr int kRounds = 10;
  constexpr int kWorkers = 6;
  std::vector<TempDatabase> files(kRounds);
  for (const TempDatabase& file : files) {
    test_support::StartGate gate;
    std::vector<pid_t> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
      workers.push_back(test_support::fork_child([&] {
        gate.wait();
        SQLiteCheckpointManager store(file.path.string());
        async::run(store.save_checkpoint("worker-" + std::to_string(worker), Value{{"n", 1}}));
        return 0;
      }));
    }
    gate.open();
    for (pid_t child : workers) EXPECT_EQ(test_support::exit_code_of(child), 0);
  }
  for (const TempDatabase& file : files) {
    SQLiteCheckpointManager store(file.path.string());
    EXPECT_EQ(async::run(store.list_runs()).size(), static_cast<std::size_t>(kWorkers));
  }
}

TEST(WorkflowSqliteCheckpoints, MemoryDatabaseIsGoneAfterClose) {
  SQLiteCheckpointManager store;
  async::run(store.save_checkpoint("run", Value{{"n", 1}}));
  store.close();
  EXPECT_THROW(async::run(store.load_latest("run")), infrastructure::sqlite::SqliteError);
}

TEST(WorkflowSqliteCheckpoints, NonFiniteNumbersRoundTrip) {
  SQLiteCheckpointManager store;
  const std::string id =
      async::run(store.save_checkpoint("run", Value{{"nan", NAN}, {"inf", INFINITY}}));
  const auto loaded = async::run(store.load_checkpoint(id));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(std::isnan((*loaded)["nan"].get<double>()));
  EXPECT_EQ((*loaded)["inf"].get<double>(), INFINITY);
}

}  // namespace
}  // namespace korvel::runtime::workflow

namespace korvel::runtime::workflow {
namespace {

TEST(WorkflowSqliteCheckpoints, RunsAreListedLatestSaveFirst) {
  SQLiteCheckpointManager store;
  EXPECT_TRUE(async::run(store.list_runs()).empty());
  for (const char* run : {"a", "b", "a", "c", "b"}) {
    async::run(store.save_checkpoint(run, Value{{"run", run}}));
  }
  EXPECT_EQ(async::run(store.list_runs()), (std::vector<std::string>{"b", "c", "a"}));
}

}  // namespace
}  // namespace korvel::runtime::workflow
