// One runtime at a time holds a run. A resume cancelled in the very turn its claim lands releases
// the claim, so the run waits for the next resume. Of several runtimes or processes recovering a
// run cut off, exactly one continues it, and none takes a run another runtime may still be
// running; a WAITING run is left to `resume`. A run keeps its claim while a node outlasts the
// claim's term, or computes on the loop's thread for nearly the whole term after its last save
// (at each attempt of a retried node too), and stops at its next save once another runtime took
// it over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "runtime/workflow/forwarding_store.hpp"
#include "runtime/workflow/retrying_store.hpp"
#include "support/child_process.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::workflow {
namespace {

namespace fs = std::filesystem;

// How often each step's work was done, in memory the forked processes of a test share.
struct Counts {
  std::atomic<int> charges{0};
  std::atomic<int> notifies{0};
};

Counts* shared_counts() {
  void* memory =
      mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return new (memory) Counts();
}

// "approve" waits until the input holds "approved", then awaits `on_approved` when set;
// "charge" awaits `on_charge` when set and then counts its work; "notify" counts its work.
class Steps : public WorkflowNodeInterface {
 public:
  explicit Steps(Counts* counts) : counts_(counts) {}
  std::string_view node_type() const override { return "step"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    if (node.name == "approve") {
      if (!context.input.contains("approved")) {
        co_return NodeOutput{.node_name = node.name, .waiting = true};
      }
      if (on_approved) co_await on_approved();
    } else if (node.name == "charge") {
      if (on_charge) co_await on_charge();
      ++counts_->charges;
    } else {
      ++counts_->notifies;
    }
    co_return NodeOutput{.node_name = node.name, .success = true};
  }

  std::function<async::Task<void>()> on_approved;
  std::function<async::Task<void>()> on_charge;

 private:
  Counts* counts_;
};

const Value kApproved{{"approved", true}};

std::unique_ptr<WorkflowRuntime> runtime_on(std::shared_ptr<WorkflowCheckpointInterface> store,
                                            std::shared_ptr<Steps> steps,
                                            WorkflowRuntimeOptions options = {}) {
  options.checkpoint_manager = std::move(store);
  options.engine = std::make_shared<WorkflowEngine>(
      EngineOptions{.node_executors = {{"step", std::move(steps)}}});
  auto runtime = std::make_unique<WorkflowRuntime>(std::move(options));
  async::run(runtime->register_workflow(std::make_shared<WorkflowDefinition>(test::refund_flow())));
  return runtime;
}

WorkflowRequest refund_run(const std::string& id, Value input = Value::object()) {
  return {.workflow_name = "refund", .input = std::move(input), .metadata = {{"workflow_id", id}}};
}

std::optional<Value> latest_of(WorkflowCheckpointInterface& store, const std::string& id) {
  return async::run(store.load_latest(id));
}

std::string status_of(WorkflowCheckpointInterface& store, const std::string& id) {
  const std::optional<Value> latest = latest_of(store, id);
  return latest ? (*latest)["status"].get<std::string>() : "none";
}

// A database file removed, with its WAL companions, at the end of the test.
struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_hold_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

async::Task<void> never() {
  async::Event nobody_sets;
  co_await nobody_sets.wait();
}

// Hands every operation to `inner`, and calls `on_claimed` (once) in the turn a claim's answer
// comes back, before the claimer sees it.
class ClaimLanding : public test::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    std::optional<StoredCheckpoint> claimed =
        co_await inner_->claim_latest(std::move(id), std::move(claim));
    if (on_claimed) std::exchange(on_claimed, nullptr)();
    co_return claimed;
  }
  std::function<void()> on_claimed;
};

// The resume of "r1", cancelled by a sibling task in the turn its claim lands.
async::Task<void> resume_cancelled_as_claimed(WorkflowRuntime* runtime, ClaimLanding* store) {
  auto resume = async::spawn(runtime->resume("r1", kApproved));
  store->on_claimed = [&resume] { resume.cancel(); };
  try {
    co_await resume;
  } catch (const async::CancelledError&) {
  }
  co_await async::sleep(50);  // lets a release land
}

TEST(WorkflowRunHold, AResumeCancelledInTheTurnItsClaimLandsLeavesTheRunWaiting) {
  // The cancellation reaches the resume while it still waits for the claim, and the task saving
  // the claim looks for it before the resume has seen it.
  for (const bool sqlite : {false, true}) {
    SCOPED_TRACE(sqlite ? "sqlite" : "in memory");
    TempFile file;
    auto inner = sqlite ? std::shared_ptr<WorkflowCheckpointInterface>(
                              std::make_shared<SQLiteCheckpointManager>(file.path.string()))
                        : std::make_shared<InMemoryCheckpointManager>();
    auto store = std::make_shared<ClaimLanding>(inner);
    Counts counts;
    auto runtime = runtime_on(store, std::make_shared<Steps>(&counts));
    ASSERT_EQ(async::run(runtime->execute(refund_run("r1"))).status, WorkflowStatus::WAITING);
    async::run(resume_cancelled_as_claimed(runtime.get(), store.get()));
    EXPECT_EQ(status_of(*inner, "r1"), "waiting") << "the claim was left standing";
    EXPECT_EQ(counts.charges.load(), 0);
    const std::optional<WorkflowResult> resumed = async::run(runtime->resume("r1", kApproved));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(counts.charges.load(), 1);
  }
}

// Runs "o1" (approved at once) on the file in a child that is killed while "charge" runs, after
// the checkpoint of "approve" was stored.
void run_killed_in_charge(const std::string& path, Counts* counts) {
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t worker = fork();
  ASSERT_NE(worker, -1);
  if (worker == 0) {
    close(started[0]);
    auto steps = std::make_shared<Steps>(counts);
    steps->on_charge = [fd = started[1]]() -> async::Task<void> {
      (void)!write(fd, "c", 1);
      return never();
    };
    auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(path), steps);
    async::run(runtime->execute(refund_run("o1", kApproved)));
    _exit(1);
  }
  close(started[1]);
  char byte = 0;
  ASSERT_EQ(read(started[0], &byte, 1), 1);
  close(started[0]);
  kill(worker, SIGKILL);
  waitpid(worker, nullptr, 0);
}

// The exit code of a recoverer: 0 when its recover continued the run to its end, 10 when it
// answered nothing, 3 otherwise.
int recovered_code(const std::optional<WorkflowResult>& result) {
  if (!result) return 10;
  return result->status == WorkflowStatus::COMPLETED ? 0 : 3;
}

TEST(WorkflowRunHold, TwoRecoveriesOfARunWhoseProcessWasKilledContinueItOnce) {
  for (const bool processes : {true, false}) {
    SCOPED_TRACE(processes ? "two processes" : "two runtimes of one process");
    TempFile file;
    Counts* counts = shared_counts();
    run_killed_in_charge(file.path.string(), counts);
    std::vector<int> codes;
    if (processes) {
      test_support::StartGate gate;
      std::vector<pid_t> hosts;
      for (int host = 0; host < 2; ++host) {
        hosts.push_back(test_support::fork_child([&] {
          auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()),
                                    std::make_shared<Steps>(counts));
          gate.wait();
          return recovered_code(async::run(runtime->recover("o1")));
        }));
      }
      gate.open();
      for (pid_t host : hosts) codes.push_back(test_support::exit_code_of(host));
    } else {
      std::atomic<int> ready{0};
      std::vector<int> answers(2);
      auto recover = [&](int host) {
        auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()),
                                  std::make_shared<Steps>(counts));
        ++ready;
        while (ready < 2) std::this_thread::yield();
        answers[host] = recovered_code(async::run(runtime->recover("o1")));
      };
      std::thread other(recover, 1);
      recover(0);
      other.join();
      codes = answers;
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 10})) << "one recovery continues the run";
    EXPECT_EQ(counts->charges.load(), 1);
    EXPECT_EQ(counts->notifies.load(), 1);
    SQLiteCheckpointManager store(file.path.string());
    EXPECT_EQ(status_of(store, "o1"), "completed");
    munmap(counts, sizeof(Counts));
  }
}

TEST(WorkflowRunHold, CopiesOfOneRuntimeInForkedProcessesLeaveEachOthersRunsAlone) {
  // A runtime made before its process forks (as a server's workers are): one child runs "o1"
  // and stays in "charge"; the other, recovering "o1" with its own copy of the runtime, finds
  // the run held by a live process.
  TempFile file;
  Counts* counts = shared_counts();
  auto steps = std::make_shared<Steps>(counts);
  int charging[2];
  ASSERT_EQ(pipe(charging), 0);
  steps->on_charge = [fd = charging[1]]() -> async::Task<void> {
    (void)!write(fd, "c", 1);
    return never();
  };
  auto store = std::make_shared<SQLiteCheckpointManager>(file.path.string());
  auto runtime = runtime_on(store, steps);
  store->close();  // each child opens a connection of its own
  const pid_t runner = test_support::fork_child([&] {
    async::run(runtime->execute(refund_run("o1", kApproved)));
    return 1;
  });
  char byte = 0;
  ASSERT_EQ(read(charging[0], &byte, 1), 1);
  const pid_t recoverer = test_support::fork_child([&] {
    steps->on_charge = nullptr;  // a recovery that wrongly goes on ends the run
    return recovered_code(async::run(runtime->recover("o1")));
  });
  EXPECT_EQ(test_support::exit_code_of(recoverer), 10) << "the live run was taken over";
  kill(runner, SIGKILL);
  waitpid(runner, nullptr, 0);
  close(charging[0]);
  close(charging[1]);
  EXPECT_EQ(counts->charges.load(), 0);
  EXPECT_EQ(counts->notifies.load(), 0);
  munmap(counts, sizeof(Counts));
}

TEST(WorkflowRunHold, HostsRecoveringAtStartupContinueEachRunOfADeadResumerOnce) {
  // Four runs wait; a resumer approves three and is killed once every one of them reached its
  // point; two hosts start up and recover whatever `list_runs` finds. The fourth run waits on:
  // no recovery runs it.
  constexpr int kResumed = 3;
  struct Case {
    const char* name;
    bool in_charge;  // else right after its claim, before the run's first checkpoint
  };
  for (const Case& c :
       std::vector<Case>{{"killed between its claim and its first checkpoint", false},
                         {"killed in the step after the wait", true}}) {
    SCOPED_TRACE(c.name);
    TempFile file;
    const std::string path = file.path.string();
    Counts* counts = shared_counts();
    auto id_of = [](int run) { return "run-" + std::to_string(run); };
    ASSERT_EQ(test_support::exit_code_of(test_support::fork_child([&] {
                auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(path),
                                          std::make_shared<Steps>(counts));
                for (int run = 0; run <= kResumed; ++run) {
                  if (async::run(runtime->execute(refund_run(id_of(run)))).status !=
                      WorkflowStatus::WAITING) {
                    return 3;
                  }
                }
                return 0;
              })),
              0);
    const pid_t resumer = fork();
    ASSERT_NE(resumer, -1);
    if (resumer == 0) {
      auto steps = std::make_shared<Steps>(counts);
      auto reached = std::make_shared<int>(0);
      std::function<async::Task<void>()> die_when_all_reached = [reached]() -> async::Task<void> {
        if (++*reached == kResumed) kill(getpid(), SIGKILL);
        return never();
      };
      (c.in_charge ? steps->on_charge : steps->on_approved) = die_when_all_reached;
      auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(path), steps);
      async::run([](WorkflowRuntime* rt, int n) -> async::Task<void> {
        std::vector<async::TaskHandle<std::optional<WorkflowResult>>> handles;
        for (int run = 0; run < n; ++run) {
          handles.push_back(async::spawn(rt->resume("run-" + std::to_string(run), kApproved)));
        }
        for (auto& handle : handles) co_await handle;
      }(runtime.get(), kResumed));
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(resumer, &status, 0), resumer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the resumer was not killed";
    const int charged_before = counts->charges.load();
    test_support::StartGate gate;
    std::vector<pid_t> hosts;
    for (int host = 0; host < 2; ++host) {
      hosts.push_back(test_support::fork_child([&] {
        auto store = std::make_shared<SQLiteCheckpointManager>(path);
        auto runtime = runtime_on(store, std::make_shared<Steps>(counts));
        gate.wait();
        for (const std::string& id : async::run(store->list_runs())) {
          async::run(runtime->recover(id));
        }
        return 0;
      }));
    }
    gate.open();
    for (pid_t host : hosts) EXPECT_EQ(test_support::exit_code_of(host), 0);
    EXPECT_EQ(charged_before, 0);
    EXPECT_EQ(counts->charges.load(), kResumed) << "a step ran twice, or a run was not continued";
    EXPECT_EQ(counts->notifies.load(), kResumed);
    SQLiteCheckpointManager store(path);
    for (int run = 0; run < kResumed; ++run) EXPECT_EQ(status_of(store, id_of(run)), "completed");
    EXPECT_EQ(status_of(store, id_of(kResumed)), "waiting");
    munmap(counts, sizeof(Counts));
  }
}

std::string text_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The start of the process `pid` as /proc/<pid>/stat gives it (field 22).
std::int64_t process_start(pid_t pid) {
  const std::string stat = text_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  return std::stoll(field);
}

std::string this_boot() {
  std::string boot = text_file("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  return boot;
}

std::string this_pid_namespace() { return fs::read_symlink("/proc/self/ns/pid").string(); }

// Where a process runs: its machine's boot id and its pid namespace.
struct Place {
  std::string boot;
  std::string pids;
};

const Place kOtherMachine{.boot = "b-2", .pids = "pid:[1]"};

// This machine, seen from this process's pid namespace.
Place this_place() { return {.boot = this_boot(), .pids = this_pid_namespace()}; }

// A claim as a runtime of the process `pid` at `place` (and the host id `host`) made it at `at`
// for `term` seconds.
Value claim_of(const Place& place, std::int64_t pid, std::int64_t started, double at, double term,
               const std::string& host = "") {
  return Value{{"host", host},       {"runtime", host::uuid4()},
               {"boot", place.boot}, {"pid_namespace", place.pids},
               {"pid", pid},         {"process_start", started},
               {"at", at},           {"until", at + term}};
}

// The checkpoint of the run `id` (approved at once) cut off after "approve", saved at `at`.
Value cut_after_approve(const std::string& id, double at) {
  return Value{{"workflow_id", id},
               {"workflow_name", "refund"},
               {"workflow_version", "1.0.0"},
               {"status", "running"},
               {"input", kApproved},
               {"node_outputs", {{"approve", Value::object()}}},
               {"channels", Value::object()},
               {"visits", {{"approve", 1}}},
               {"waiting_nodes", Value::array()},
               {"created_at", at},
               {"updated_at", at},
               {"user_id", nullptr},
               {"session_id", nullptr},
               {"tenant_id", nullptr}};
}

TEST(WorkflowRunHold, ARecoveryTakesOverOnlyAClaimItsHolderCanNoLongerKeep) {
  // A run cut off after "approve": its last checkpoint, as different holders would have left it,
  // on a file; a runtime with the wall clock fixed recovers it.
  test_support::ManualWallClock clock;
  const double now = clock.now().epoch_seconds();
  const pid_t gone = test_support::fork_child([] { return 0; });
  ASSERT_EQ(test_support::exit_code_of(gone), 0);
  const pid_t alive = fork();
  ASSERT_NE(alive, -1);
  if (alive == 0) {
    pause();
    _exit(0);
  }
  const std::int64_t alive_start = process_start(alive);
  struct Case {
    const char* name;
    std::optional<Value> claim;  // none: the key is absent
    std::string host_id;         // of the recovering runtime
    bool recovered;
  };
  const std::vector<Case> cases{
      {"a previous build's checkpoint, naming no holder", std::nullopt, "", true},
      {"another machine's, within its term", claim_of(kOtherMachine, 7, 1, now - 10, 30), "",
       false},
      {"another machine's, its term passed", claim_of(kOtherMachine, 7, 1, now - 40, 30), "", true},
      {"this host's fixed id, claimed before it started",
       claim_of(kOtherMachine, 7, 1, now - 10, 30, "h1"), "h1", true},
      {"another host's id", claim_of(kOtherMachine, 7, 1, now - 10, 30, "h2"), "h1", false},
      {"a process of this machine that is gone", claim_of(this_place(), gone, 1, now - 1, 30), "",
       true},
      {"a live process of this machine, within its term",
       claim_of(this_place(), alive, alive_start, now - 1, 30), "", false},
      {"a live process of this machine, its term passed",
       claim_of(this_place(), alive, alive_start, now - 40, 30), "", true},
      // Another container on this machine: its pids are not ours to look up.
      {"a process of this machine's boot in another pid namespace, within its term",
       claim_of({.boot = this_boot(), .pids = "pid:[1]"}, gone, 1, now - 1, 30), "", false},
      {"a process of this machine's boot in another pid namespace, its term passed",
       claim_of({.boot = this_boot(), .pids = "pid:[1]"}, gone, 1, now - 40, 30), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file;
    auto store = std::make_shared<SQLiteCheckpointManager>(file.path.string());
    Value cut = cut_after_approve("o1", now - 50);
    if (c.claim) cut["claim"] = *c.claim;
    async::run(store->save_checkpoint("o1", cut));
    Counts counts;
    auto runtime = runtime_on(store, std::make_shared<Steps>(&counts), {.host_id = c.host_id});
    const std::optional<WorkflowResult> result = async::run(runtime->recover("o1"));
    EXPECT_EQ(result.has_value(), c.recovered);
    EXPECT_EQ(counts.charges.load(), c.recovered ? 1 : 0);
    EXPECT_EQ(status_of(*store, "o1"), c.recovered ? "completed" : "running");
  }
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
}

async::Task<double> least_term_left_while_charging(WorkflowCheckpointInterface* store,
                                                   test_support::ManualWallClock* clock) {
  double least = 1e9;
  for (int second = 0; second < 10; ++second) {
    co_await async::sleep(1000);
    clock->advance_ms(1000);
    const std::optional<Value> claim = co_await store->load_claim("r1");
    if (!claim) co_return -1;  // the claim is gone while the run runs
    least = std::min(least, (*claim)["until"].get<double>() - clock->now().epoch_seconds());
  }
  co_return least;
}

TEST(WorkflowRunHold, ARunKeepsItsClaimWhileANodeOutlastsItsTerm) {
  // A 3 s term; "charge" takes 10 s of loop time, the wall clock moving with it.
  test_support::ManualWallClock clock;
  auto store = std::make_shared<InMemoryCheckpointManager>();
  Counts counts;
  auto steps = std::make_shared<Steps>(&counts);
  double least = 0;
  steps->on_charge = [&]() -> async::Task<void> {
    return [](WorkflowCheckpointInterface* s, test_support::ManualWallClock* c,
              double* out) -> async::Task<void> {
      *out = co_await least_term_left_while_charging(s, c);
    }(store.get(), &clock, &least);
  };
  auto runtime = runtime_on(store, steps, {.claim_lease_seconds = 3});
  const WorkflowResult result =
      async::run(runtime->execute(refund_run("r1", kApproved)), {.virtual_time = true});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_GT(least, 0) << "the claim lapsed while the run ran";
  EXPECT_EQ(counts.charges.load(), 1);
  EXPECT_FALSE(async::run(store->load_claim("r1"))) << "a run's end names no holder";
}

// Computes on the loop's thread: a node moves the wall clock by its work without giving the loop
// a turn, as synchronous work would, after noting the run's claim as its store holds it then.
class ComputesOnTheLoop : public WorkflowNodeInterface {
 public:
  struct Seen {
    std::string node;
    std::optional<Value> claim;  // as stored when the node began
    double ended = 0;            // wall seconds
  };

  ComputesOnTheLoop(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock,
                    std::map<std::string, double> work_seconds)
      : store_(store), clock_(clock), work_seconds_(std::move(work_seconds)) {}
  std::string_view node_type() const override { return "compute"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    Seen seen{.node = node.name, .claim = co_await store_->load_claim(context.workflow_id)};
    const auto work = work_seconds_.find(node.name);
    if (work != work_seconds_.end()) clock_->advance_ms(work->second * 1000);
    seen.ended = clock_->now().epoch_seconds();
    seen_.push_back(std::move(seen));
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
  std::map<std::string, double> work_seconds_;
  std::vector<Seen> seen_;
};

// The stores a run's claim is held in: the library's two, a user's store of the interface's own
// members, and a user's store forwarding to each of the library's.
struct HoldingStore {
  const char* name;
  std::function<std::shared_ptr<WorkflowCheckpointInterface>(const std::string& path)> make;
};
std::vector<HoldingStore> holding_stores() {
  const auto sqlite = [](const std::string& path) {
    return std::make_shared<SQLiteCheckpointManager>(path);
  };
  const auto in_memory = [](const std::string&) {
    return std::make_shared<InMemoryCheckpointManager>();
  };
  return {
      {"in memory", in_memory},
      {"sqlite", sqlite},
      {"a user's store of the interface's own members",
       [](const std::string&) { return std::make_shared<test::RetryingStore>(); }},
      {"a user's store forwarding to the library's sqlite store",
       [=](const std::string& path) { return std::make_shared<ClaimLanding>(sqlite(path)); }},
      {"a user's store forwarding to the library's in-memory store",
       [=](const std::string& path) { return std::make_shared<ClaimLanding>(in_memory(path)); }},
  };
}

TEST(WorkflowRunHold, ANodeComputingOnTheLoopAfterAnotherKeepsTheClaimItsSaveRenewed) {
  // The default 30 s term; "b" computes 9.5 s, then "c" 21 s: the keeper gets no turn, so only
  // the save of "b" can give "c" a term that outlasts it. "d" computes 0.2 s, so soon after that
  // renewal that the save of "d" leaves the term as it is.
  for (const HoldingStore& c : holding_stores()) {
    SCOPED_TRACE(c.name);
    TempFile file;
    test_support::ManualWallClock clock;
    const std::shared_ptr<WorkflowCheckpointInterface> store = c.make(file.path.string());
    auto nodes = std::make_shared<ComputesOnTheLoop>(
        store.get(), &clock, std::map<std::string, double>{{"b", 9.5}, {"c", 21}, {"d", 0.2}});
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(
                                 EngineOptions{.node_executors = {{"compute", nodes}}})});
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    std::vector<Value> chain;
    std::vector<Value> edges;
    for (std::size_t node = 0; node < names.size(); ++node) {
      chain.push_back(Value{{"name", names[node]}, {"node_type", "compute"}});
      if (node > 0) edges.push_back(test::edge(names[node - 1], names[node]));
    }
    async::run(runtime.register_workflow(
        std::make_shared<WorkflowDefinition>(test::definition_of(chain, edges))));
    const WorkflowResult result =
        async::run(runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}));
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    const std::vector<ComputesOnTheLoop::Seen>& seen = nodes->seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FALSE(seen[0].claim) << "a new run is claimed by its first save";
    for (std::size_t node = 1; node < seen.size(); ++node) {
      SCOPED_TRACE(seen[node].node);
      ASSERT_TRUE(seen[node].claim);
      EXPECT_GT((*seen[node].claim)["until"].get<double>(), seen[node].ended)
          << "the claim lapsed while the node computed";
    }
    EXPECT_EQ((*seen[2].claim)["at"].get<double>(), seen[1].ended)
        << "the save of \"b\" did not renew the claim";
    EXPECT_EQ((*seen[4].claim)["at"], (*seen[3].claim)["at"])
        << "a save right after a renewal moved the term";
  }
}

// Computes on the loop's thread at once, moving the wall clock by its work, then notes how long
// the run's claim, as its store then holds it, still had to run.
class ComputesThenLooks : public WorkflowNodeInterface {
 public:
  ComputesThenLooks(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock,
                    double work_seconds)
      : store_(store), clock_(clock), work_seconds_(work_seconds) {}
  std::string_view node_type() const override { return "compute"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    if (node.name.starts_with("b")) clock_->advance_ms(work_seconds_ * 1000);
    const double ended = clock_->now().epoch_seconds();
    const std::optional<Value> claim = co_await store_->load_claim(context.workflow_id);
    if (claim) term_left_[node.name] = (*claim)["until"].get<double>() - ended;
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  const std::map<std::string, double>& term_left() const { return term_left_; }

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
  double work_seconds_;
  std::map<std::string, double> term_left_;
};

TEST(WorkflowRunHold, ParallelBranchesComputingOnTheLoopEachStartUnderAFreshTerm) {
  // The default 30 s term; "a", then branches of 9 s each, together longer than the term, run
  // back to back in one batch, then "d". Eight branches wait out their renewals together, so most
  // start long after their own renewal landed.
  for (const int width : {4, 8}) {
    for (const HoldingStore& c : holding_stores()) {
      SCOPED_TRACE(std::to_string(width) + " branches, " + c.name);
      TempFile file;
      test_support::ManualWallClock clock;
      const std::shared_ptr<WorkflowCheckpointInterface> store = c.make(file.path.string());
      auto nodes = std::make_shared<ComputesThenLooks>(store.get(), &clock, 9);
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(
                                   EngineOptions{.node_executors = {{"compute", nodes}}})});
      std::vector<Value> graph{Value{{"name", "a"}, {"node_type", "compute"}},
                               Value{{"name", "d"}, {"node_type", "compute"}}};
      std::vector<Value> edges;
      std::vector<std::string> looked_at{"d"};
      for (int i = 0; i < width; ++i) {
        const std::string branch = "b" + std::to_string(i);
        graph.push_back(Value{{"name", branch}, {"node_type", "compute"}});
        edges.push_back(test::edge("a", branch));
        edges.push_back(test::edge(branch, "d"));
        looked_at.push_back(branch);
      }
      async::run(runtime.register_workflow(
          std::make_shared<WorkflowDefinition>(test::definition_of(graph, edges))));
      const WorkflowResult result = async::run(
          runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}));
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      for (const std::string& node : looked_at) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(nodes->term_left().contains(node));
        EXPECT_GT(nodes->term_left().at(node), 0) << "the claim lapsed while the batch computed";
      }
    }
  }
}

// Computes on the loop's thread at once when its config says "work", moving the wall clock by
// `work_seconds`, then notes how long the claim of run "r1", as its store then holds it, still had
// to run (in nested runs too, whose ids differ).
class NestedComputes : public WorkflowNodeInterface {
 public:
  NestedComputes(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock,
                 double work_seconds)
      : store_(store), clock_(clock), work_seconds_(work_seconds) {}
  std::string_view node_type() const override { return "compute"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    if (!node.config.contains("work"))
      co_return NodeOutput{.node_name = node.name, .success = true};
    clock_->advance_ms(work_seconds_ * 1000);
    const double ended = clock_->now().epoch_seconds();
    const std::optional<Value> claim = co_await store_->load_claim("r1");
    terms_left_.push_back(claim ? (*claim)["until"].get<double>() - ended : -1);
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  const std::vector<double>& terms_left() const { return terms_left_; }

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
  double work_seconds_;
  std::vector<double> terms_left_;
};

TEST(WorkflowRunHold, BranchesOfNestedRunsComputingOnTheLoopEachStartUnderAFreshTerm) {
  // The default 30 s term; "a", then a node running four branches of 9 s each, together longer
  // than the term, back to back: a sub-workflow whose child fans out, or a map over four
  // elements; then "d".
  const Value work{{"work", true}};
  std::vector<Value> child{Value{{"name", "c"}, {"node_type", "compute"}},
                           Value{{"name", "e"}, {"node_type", "compute"}}};
  std::vector<Value> child_edges;
  for (int i = 0; i < 4; ++i) {
    const std::string branch = "b" + std::to_string(i);
    child.push_back(Value{{"name", branch}, {"node_type", "compute"}, {"config", work}});
    child_edges.push_back(test::edge("c", branch));
    child_edges.push_back(test::edge(branch, "e"));
  }
  const WorkflowDefinition child_flow =
      test::definition_of(child, child_edges, Value{{"name", "child"}});
  const std::pair<const char*, Value> nested[] = {
      {"subworkflow",
       Value{{"name", "n"}, {"node_type", "subworkflow"}, {"config", {{"workflow", "child"}}}}},
      {"map", Value{{"name", "n"},
                    {"node_type", "map"},
                    {"config",
                     {{"over", Value::array({1, 2, 3, 4})},
                      {"body", {{"node_type", "compute"}, {"config", work}}}}}}},
  };
  for (const auto& [kind, node] : nested) {
    for (const HoldingStore& c : holding_stores()) {
      SCOPED_TRACE(std::string(kind) + ", " + c.name);
      TempFile file;
      test_support::ManualWallClock clock;
      const std::shared_ptr<WorkflowCheckpointInterface> store = c.make(file.path.string());
      auto nodes = std::make_shared<NestedComputes>(store.get(), &clock, 9);
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(
                                   EngineOptions{.node_executors = {{"compute", nodes}}})});
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(child_flow)));
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
          test::definition_of({Value{{"name", "a"}, {"node_type", "compute"}}, node,
                               Value{{"name", "d"}, {"node_type", "compute"}}},
                              {test::edge("a", "n"), test::edge("n", "d")}))));
      const WorkflowResult result = async::run(
          runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}));
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      ASSERT_EQ(nodes->terms_left().size(), 4u);
      for (const double left : nodes->terms_left()) {
        EXPECT_GT(left, 0) << "the claim lapsed while the nested branches computed";
      }
    }
  }
}

// Node "r" computes `work_seconds` on the loop's thread at every attempt, moving the wall clock,
// then notes how long the claim of run "r1" still had to run, and fails its first three attempts;
// other nodes succeed at once.
class RetriedComputes : public WorkflowNodeInterface {
 public:
  RetriedComputes(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock,
                  double work_seconds)
      : store_(store), clock_(clock), work_seconds_(work_seconds) {}
  std::string_view node_type() const override { return "compute"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    if (node.name != "r") co_return NodeOutput{.node_name = node.name, .success = true};
    clock_->advance_ms(work_seconds_ * 1000);
    const double ended = clock_->now().epoch_seconds();
    const std::optional<Value> claim = co_await store_->load_claim("r1");
    terms_left_.push_back(claim ? (*claim)["until"].get<double>() - ended : -1);
    co_return NodeOutput{.node_name = node.name, .success = terms_left_.size() == 4};
  }
  const std::vector<double>& terms_left() const { return terms_left_; }

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
  double work_seconds_;
  std::vector<double> terms_left_;
};

TEST(WorkflowRunHold, EachAttemptOfARetriedNodeComputingOnTheLoopStartsUnderAFreshTerm) {
  // The default 30 s term; "a", then "r" with three retries at the default back-off (none), each
  // attempt 9 s, together longer than the term, back to back; then "d". At the top level, and as
  // the node of a sub-workflow's child run.
  const Value retried{
      {"name", "r"}, {"node_type", "compute"}, {"retry_policy", {{"max_retries", 3}}}};
  const WorkflowDefinition child_flow =
      test::definition_of({retried}, {}, Value{{"name", "child"}});
  const Value nested{
      {"name", "n"}, {"node_type", "subworkflow"}, {"config", {{"workflow", "child"}}}};
  for (const bool in_child : {false, true}) {
    for (const HoldingStore& c : holding_stores()) {
      SCOPED_TRACE(std::string(in_child ? "in a sub-workflow, " : "at the top level, ") + c.name);
      TempFile file;
      test_support::ManualWallClock clock;
      const std::shared_ptr<WorkflowCheckpointInterface> store = c.make(file.path.string());
      auto nodes = std::make_shared<RetriedComputes>(store.get(), &clock, 9);
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(
                                   EngineOptions{.node_executors = {{"compute", nodes}}})});
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(child_flow)));
      const Value middle = in_child ? nested : retried;
      const std::string name = middle["name"].get<std::string>();
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
          test::definition_of({Value{{"name", "a"}, {"node_type", "compute"}}, middle,
                               Value{{"name", "d"}, {"node_type", "compute"}}},
                              {test::edge("a", name), test::edge(name, "d")}))));
      const WorkflowResult result = async::run(
          runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}));
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      ASSERT_EQ(nodes->terms_left().size(), 4u);
      for (const double left : nodes->terms_left()) {
        EXPECT_GT(left, 0) << "the claim lapsed while the attempts computed";
      }
    }
  }
}

TEST(WorkflowRunHold, ARunTakenOverStopsAtItsNextSave) {
  test_support::ManualWallClock clock;
  auto store = std::make_shared<InMemoryCheckpointManager>();
  Counts counts;
  auto steps = std::make_shared<Steps>(&counts);
  // While "charge" runs, another machine's runtime takes the run over.
  steps->on_charge = [&]() -> async::Task<void> {
    return [](InMemoryCheckpointManager* s, double now) -> async::Task<void> {
      Value taken = *co_await s->load_latest("r1");
      taken["claim"] = claim_of(kOtherMachine, 7, 1, now, 30);
      co_await s->save_checkpoint("r1", std::move(taken));
    }(store.get(), clock.now().epoch_seconds());
  };
  auto runtime = runtime_on(store, steps);
  try {
    async::run(runtime->execute(refund_run("r1", kApproved)));
    ADD_FAILURE() << "the run went on";
  } catch (const errors::WorkflowError& error) {
    EXPECT_STREQ(error.what(), "workflow run 'r1' is being continued by another runtime");
  }
  EXPECT_EQ(counts.notifies.load(), 0);
  const std::optional<Value> latest = latest_of(*store, "r1");
  EXPECT_EQ((*latest)["status"], "running");
  EXPECT_EQ((*latest)["claim"]["boot"], "b-2") << "the taken-over run saved over the new holder";
}

TEST(WorkflowRunHold, AClaimLeaseThatIsNotFiniteAndPositiveIsRefused) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (const double lease :
       {kInfinity, -kInfinity, std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0}) {
    SCOPED_TRACE(lease);
    try {
      WorkflowRuntime runtime({.claim_lease_seconds = lease});
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find("claim_lease_seconds"), std::string::npos)
          << error.what();
    }
  }
}

// Lets `ms` of loop time pass, the wall clock `clock` (none: the real one) moving with it.
async::Task<void> pass_time(test_support::ManualWallClock* clock, double ms) {
  for (double passed = 0; passed < ms; passed += 50) {
    co_await async::sleep(50);
    if (clock) clock->advance_ms(50);
  }
}

// What a pause of a run showed of its store: its checkpoints and claim before and after.
struct PauseSeen {
  std::size_t rows_before = 0;
  std::size_t rows_after = 0;
  std::optional<Value> claim_before;
  std::optional<Value> claim_after;
  double seen_after = 0;  // wall seconds
  WorkflowStatus end = WorkflowStatus::CREATED;
};

// Starts "refund" (approved), which "approve" pauses; keeps it paused `pause_ms`, then lets it go
// on to its end.
template <class Store>
async::Task<void> pause_a_while(WorkflowRuntime* runtime, Store* store, Steps* steps,
                                test_support::ManualWallClock* clock, double pause_ms,
                                PauseSeen* seen) {
  auto id = std::make_shared<std::string>();
  steps->on_approved = [runtime, id] { return runtime->pause(*id); };
  const std::shared_ptr<WorkflowInstance> record = co_await runtime->start("refund", kApproved);
  *id = record->workflow_id;
  co_await pass_time(clock, 200);  // the checkpoint of "approve" is in; the run is paused
  seen->rows_before = (co_await store->list_checkpoints(*id)).size();
  seen->claim_before = co_await store->load_claim(*id);
  co_await pass_time(clock, pause_ms);
  seen->rows_after = (co_await store->list_checkpoints(*id)).size();
  seen->claim_after = co_await store->load_claim(*id);
  seen->seen_after = host::now_utc().epoch_seconds();
  co_await runtime->resume(*id);
  for (int wait = 0; wait < 100 && record->status != WorkflowStatus::COMPLETED; ++wait) {
    co_await pass_time(clock, 50);
  }
  seen->end = record->status;
}

void expect_kept_without_copies(const PauseSeen& seen) {
  EXPECT_EQ(seen.rows_after, seen.rows_before) << "the pause saved copies of the state";
  ASSERT_TRUE(seen.claim_before && seen.claim_after);
  EXPECT_GT((*seen.claim_after)["at"].get<double>(), (*seen.claim_before)["at"].get<double>());
  EXPECT_GT((*seen.claim_after)["until"].get<double>(), seen.seen_after)
      << "the claim lapsed in the pause";
  EXPECT_EQ(seen.end, WorkflowStatus::COMPLETED);
}

TEST(WorkflowRunHold, APausedRunKeepsItsClaimWithoutSavingItsStateAgain) {
  {
    SCOPED_TRACE("in memory: a 3 s term, paused 30 s");
    test_support::ManualWallClock clock;
    auto store = std::make_shared<InMemoryCheckpointManager>();
    Counts counts;
    auto steps = std::make_shared<Steps>(&counts);
    auto runtime = runtime_on(store, steps, {.claim_lease_seconds = 3});
    PauseSeen seen;
    async::run(pause_a_while(runtime.get(), store.get(), steps.get(), &clock, 30000, &seen),
               {.virtual_time = true});
    expect_kept_without_copies(seen);
    EXPECT_EQ(counts.charges.load(), 1);
  }
  {
    SCOPED_TRACE("sqlite: a 0.3 s term, paused 1.5 s of the real clock");
    TempFile file;
    auto store = std::make_shared<SQLiteCheckpointManager>(file.path.string());
    Counts counts;
    auto steps = std::make_shared<Steps>(&counts);
    auto runtime = runtime_on(store, steps, {.claim_lease_seconds = 0.3});
    PauseSeen seen;
    async::run(pause_a_while(runtime.get(), store.get(), steps.get(), nullptr, 1500, &seen));
    expect_kept_without_copies(seen);
  }
}

// An in-memory store whose claims wait `wait_ms` of the wall clock for the store before the store
// decides them, as a claim on a file waits for another writer's lock.
class SlowToClaim : public InMemoryCheckpointManager {
 public:
  SlowToClaim(test_support::ManualWallClock* clock, double wait_ms)
      : clock_(clock), wait_ms_(wait_ms) {}
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    clock_->advance_ms(wait_ms_);
    return InMemoryCheckpointManager::claim_latest(std::move(id), std::move(claim));
  }

 private:
  test_support::ManualWallClock* clock_;
  double wait_ms_;
};

// The term the run's claim has left as "charge" begins, and the least it has left over the next
// 10 s while "charge" runs.
struct TermsLeft {
  double at_start = 0;
  double least = 1e9;
};

async::Task<void> terms_left_while_charging(WorkflowCheckpointInterface* store,
                                            test_support::ManualWallClock* clock, std::string id,
                                            TermsLeft* left) {
  const std::optional<Value> claim = co_await store->load_claim(id);
  left->at_start = claim ? (*claim)["until"].get<double>() - clock->now().epoch_seconds() : -1;
  for (int second = 0; second < 10; ++second) {
    co_await pass_time(clock, 1000);
    const std::optional<Value> kept = co_await store->load_claim(id);
    if (!kept) co_return;
    left->least =
        std::min(left->least, (*kept)["until"].get<double>() - clock->now().epoch_seconds());
  }
}

TEST(WorkflowRunHold, AClaimsTermCountsFromTheStoresDecisionNotFromTheCall) {
  // A 3 s term; the store decides each claim 2 s after it was asked. A term counted from the call
  // would land with 1 s left and lapse before the run's first renewal.
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "a resume" : "a recovery");
    test_support::ManualWallClock clock;
    auto store = std::make_shared<SlowToClaim>(&clock, 2000);
    Counts counts;
    auto steps = std::make_shared<Steps>(&counts);
    TermsLeft left;
    steps->on_charge = [&] { return terms_left_while_charging(store.get(), &clock, "r1", &left); };
    auto runtime = runtime_on(store, steps, {.claim_lease_seconds = 3});
    std::optional<WorkflowResult> result;
    if (resumed) {
      ASSERT_EQ(async::run(runtime->execute(refund_run("r1"))).status, WorkflowStatus::WAITING);
      result = async::run(runtime->resume("r1", kApproved), {.virtual_time = true});
    } else {
      Value cut = cut_after_approve("r1", clock.now().epoch_seconds() - 50);
      cut["claim"] = claim_of(kOtherMachine, 7, 1, clock.now().epoch_seconds() - 40, 30);
      async::run(store->save_checkpoint("r1", cut));
      result = async::run(runtime->recover("r1"), {.virtual_time = true});
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, WorkflowStatus::COMPLETED);
    EXPECT_NEAR(left.at_start, 3.0, 1e-3) << "the claim landed with less than its term";
    EXPECT_GT(left.least, 0) << "the claim lapsed while the run ran";
    EXPECT_EQ(counts.charges.load(), 1);
  }
}

TEST(WorkflowRunHold, AUserStoreThatCallsAClaimAgainKeepsEveryCheckpointWhole) {
  // The store calls every claim twice; "charge" runs 2 s of a 3 s term, so its claim is renewed
  // through the store's claims (a copy of the state, as the store keeps claims in the states).
  test_support::ManualWallClock clock;
  auto store = std::make_shared<test::RetryingStore>();
  Counts counts;
  auto steps = std::make_shared<Steps>(&counts);
  test::RetryingStore cut;  // the store as a host killed while "charge" runs would leave it
  steps->on_charge = [&] {
    if (cut.rows.empty()) cut.rows = store->rows;
    return pass_time(&clock, 2000);
  };
  auto runtime = runtime_on(store, steps, {.claim_lease_seconds = 3});
  EXPECT_EQ(
      async::run(runtime->execute(refund_run("r1", kApproved)), {.virtual_time = true}).status,
      WorkflowStatus::COMPLETED);
  EXPECT_EQ(async::run(runtime->execute(refund_run("w1"))).status, WorkflowStatus::WAITING);
  for (const auto& [run, rows] : store->rows) {
    for (const StoredCheckpoint& row : rows) {
      EXPECT_TRUE(row.state.is_object()) << run << " " << row.checkpoint_id << " " << row.state;
    }
  }
  EXPECT_GT(store->rows["r1"].size(), 4u) << "no renewal saved";

  // Another host recovers the run cut off, and resumes the waiting one.
  auto recovering = runtime_on(std::make_shared<test::RetryingStore>(cut), steps);
  const std::optional<WorkflowResult> recovered =
      async::run(recovering->recover("r1"), {.virtual_time = true});
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, WorkflowStatus::COMPLETED);
  auto resuming = runtime_on(store, steps);
  const std::optional<WorkflowResult> resumed =
      async::run(resuming->resume("w1", kApproved), {.virtual_time = true});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, WorkflowStatus::COMPLETED);
}

}  // namespace
}  // namespace korvel::runtime::workflow
