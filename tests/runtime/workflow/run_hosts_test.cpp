// Several host processes on one checkpoint file, driven by a seeded plan: a host starts runs,
// resumes waiting ones (some under a deadline) or recovers at startup whatever `list_runs` finds,
// and may be killed at the start of a step. Whatever the plan and however the hosts interleave,
// no step runs twice, a completed run ran each step once, and a last host that continues what is
// left (recovering, resuming, starting) brings every run to an end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "support/child_process.hpp"

namespace korvel::runtime::workflow {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 6;

// What the hosts did, in memory they share with the test.
struct Board {
  std::atomic<int> charges[kRuns];
  std::atomic<int> notifies[kRuns];
  // Set by the last host: 1 when the run's latest checkpoint says it completed, 2 when it ended
  // otherwise (cancelled by a deadline, failed), 0 when it did not end.
  std::atomic<int> ended[kRuns];
};

// Where a host dies: at the start of the `nth` run of the step `node` it runs (none: never).
struct KillPoint {
  std::string node;
  int nth = 0;
};

enum class Role { kStart, kResume, kRecover };

struct HostPlan {
  Role role = Role::kRecover;
  std::vector<int> runs;       // started or resumed, in this order
  std::vector<bool> approved;  // for a start: whether the run is approved at once
  double deadline_ms = 0;      // a resume's limit; 0: none
  KillPoint kill;
};

int run_of(const std::string& workflow_id) { return std::stoi(workflow_id.substr(4)); }
std::string id_of(int run) { return "run-" + std::to_string(run); }

class Steps : public WorkflowNodeInterface {
 public:
  Steps(Board* board, KillPoint kill) : board_(board), kill_(std::move(kill)) {}
  std::string_view node_type() const override { return "step"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    if (node.name == kill_.node && ++seen_ == kill_.nth) kill(getpid(), SIGKILL);
    const int run = run_of(context.workflow_id);
    if (node.name == "approve" && !context.input.contains("approved")) {
      co_return NodeOutput{.node_name = node.name, .waiting = true};
    }
    if (node.name == "charge") ++board_->charges[run];
    if (node.name == "notify") ++board_->notifies[run];
    co_return NodeOutput{.node_name = node.name, .success = true};
  }

 private:
  Board* board_;
  KillPoint kill_;
  int seen_ = 0;
};

const Value kApproved{{"approved", true}};

WorkflowRequest refund_run(int run, Value input) {
  return {.workflow_name = "refund",
          .input = std::move(input),
          .metadata = {{"workflow_id", id_of(run)}}};
}

// 1 for a completed run, 2 for one that ended otherwise, 0 for one going on or waiting.
int end_of(const std::optional<Value>& latest) {
  if (!latest) return 0;
  const std::string status = (*latest)["status"].get<std::string>();
  if (status == "completed") return 1;
  return status == "cancelled" || status == "failed" ? 2 : 0;
}

async::Task<void> host_work(WorkflowRuntime* runtime, SQLiteCheckpointManager* store,
                            HostPlan plan) {
  if (plan.role == Role::kRecover) {
    for (const std::string& id : co_await store->list_runs()) {
      try {
        co_await runtime->recover(id);
      } catch (const std::exception&) {
      }
    }
    co_return;
  }
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    const int run = plan.runs[i];
    try {
      if (plan.role == Role::kStart) {
        co_await runtime->execute(refund_run(run, plan.approved[i] ? kApproved : Value::object()));
      } else if (plan.deadline_ms > 0) {
        co_await async::wait_for(runtime->resume(id_of(run), kApproved), plan.deadline_ms);
      } else {
        co_await runtime->resume(id_of(run), kApproved);
      }
    } catch (const std::exception&) {
      // A deadline, or a run another host took over: the plan goes on.
    }
  }
}

// The last host: continues every run until it ends (bounded), then notes which ended.
async::Task<void> finish_all(WorkflowRuntime* runtime, SQLiteCheckpointManager* store,
                             Board* board) {
  for (int pass = 0; pass < 4; ++pass) {
    for (int run = 0; run < kRuns; ++run) {
      const std::optional<Value> latest = co_await store->load_latest(id_of(run));
      if (end_of(latest) != 0) continue;
      try {
        if (!latest) {
          co_await runtime->execute(refund_run(run, kApproved));
        } else if ((*latest)["status"] == "waiting") {
          co_await runtime->resume(id_of(run), kApproved);
        } else {
          co_await runtime->recover(id_of(run));
        }
      } catch (const std::exception&) {
      }
    }
  }
  for (int run = 0; run < kRuns; ++run) {
    board->ended[run] = end_of(co_await store->load_latest(id_of(run)));
  }
}

int host(const std::string& path, Board* board, const HostPlan& plan, bool last,
         test_support::StartGate* gate) {
  auto store = std::make_shared<SQLiteCheckpointManager>(path);
  WorkflowRuntime runtime(
      {.checkpoint_manager = store,
       .engine = std::make_shared<WorkflowEngine>(EngineOptions{
           .node_executors = {{"step", std::make_shared<Steps>(board, plan.kill)}}})});
  async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(test::refund_flow())));
  if (gate != nullptr) gate->wait();
  if (last) {
    async::run(finish_all(&runtime, store.get(), board));
  } else {
    async::run(host_work(&runtime, store.get(), plan));
  }
  return 0;
}

// Waits for `child` up to 60 s; false (and the child killed) past that.
bool reaped(pid_t child) {
  for (int waited = 0; waited < 6000; ++waited) {
    if (waitpid(child, nullptr, WNOHANG) == child) return true;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

KillPoint random_kill(std::mt19937& random) {
  static const char* const kNodes[] = {"approve", "charge", "notify"};
  if (random() % 2 == 0) return {};
  return {kNodes[random() % 3], static_cast<int>(random() % 3) + 1};
}

std::vector<int> random_runs(std::mt19937& random) {
  std::vector<int> runs;
  for (int run = 0; run < kRuns; ++run) {
    if (random() % 3 != 0) runs.push_back(run);
  }
  std::shuffle(runs.begin(), runs.end(), random);
  return runs;
}

// The rounds of hosts for `seed`: one starter first, then rounds of three hosts at once.
std::vector<std::vector<HostPlan>> rounds_of(unsigned seed) {
  std::mt19937 random(seed);
  HostPlan starter{.role = Role::kStart, .kill = random_kill(random)};
  for (int run = 0; run < kRuns; ++run) {
    starter.runs.push_back(run);
    starter.approved.push_back(random() % 3 == 0);
  }
  std::vector<std::vector<HostPlan>> rounds{{starter}};
  static const double kDeadlines[] = {0, 0.05, 0.3, 2};
  for (int round = 0; round < 3; ++round) {
    std::vector<HostPlan> hosts;
    for (int h = 0; h < 3; ++h) {
      HostPlan plan{.role = random() % 2 == 0 ? Role::kResume : Role::kRecover};
      if (plan.role == Role::kResume) {
        plan.runs = random_runs(random);
        plan.deadline_ms = kDeadlines[random() % 4];
      }
      plan.kill = random_kill(random);
      hosts.push_back(std::move(plan));
    }
    rounds.push_back(std::move(hosts));
  }
  return rounds;
}

TEST(WorkflowRunHosts, SeededHostsOnOneFileRunEachStepOnceAndEndEveryRun) {
  auto* board = static_cast<Board*>(
      mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(board, MAP_FAILED);
  for (const unsigned seed : {11u, 23u, 37u, 41u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    new (board) Board();
    const std::string path =
        (fs::temp_directory_path() / ("korvel_hosts_" + host::uuid4_hex() + ".db")).string();
    for (const std::vector<HostPlan>& round : rounds_of(seed)) {
      test_support::StartGate gate;
      std::vector<pid_t> hosts;
      for (const HostPlan& plan : round) {
        hosts.push_back(
            test_support::fork_child([&] { return host(path, board, plan, false, &gate); }));
      }
      gate.open();
      for (pid_t child : hosts) ASSERT_TRUE(reaped(child)) << "a host did not end within 60 s";
    }
    const pid_t last =
        test_support::fork_child([&] { return host(path, board, {}, true, nullptr); });
    EXPECT_EQ(test_support::exit_code_of(last), 0);
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(id_of(run));
      EXPECT_LE(board->charges[run].load(), 1) << "charge ran twice";
      EXPECT_LE(board->notifies[run].load(), 1) << "notify ran twice";
      EXPECT_LE(board->notifies[run].load(), board->charges[run].load());
      EXPECT_NE(board->ended[run].load(), 0) << "the run never ended";
      if (board->ended[run] == 1) {
        EXPECT_EQ(board->charges[run].load(), 1);
        EXPECT_EQ(board->notifies[run].load(), 1);
      }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  }
  munmap(board, sizeof(Board));
}

}  // namespace
}  // namespace korvel::runtime::workflow
