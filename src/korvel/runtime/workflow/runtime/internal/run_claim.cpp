#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "korvel/host/fork_generation.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/workflow/internal/claim_entry.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string boot_id() {
  std::string id = file_text("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// The pid namespace of this process ("pid:[<inode>]"), or empty when unknown.
std::string pid_namespace() {
  std::error_code failed;
  std::string space = std::filesystem::read_symlink("/proc/self/ns/pid", failed).string();
  return failed ? std::string() : space;
}

// The start of the process `pid` in clock ticks after boot, or nothing when no such process runs
// (gone, or a zombie waiting to be reaped).
std::optional<std::int64_t> process_start(std::int64_t pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid ...": the name may hold blanks and parentheses; the fields after its
  // last ')' are plain. The state is field 3, the start field 22.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string field;
  for (int index = 4; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::stoll(field);
  }
  return std::nullopt;
}

// The runs the runtimes of this process run, as "runtime id" "\n" "run id", once for each mark.
struct RunningTable {
  std::mutex mutex;
  host::HashMultiSet<std::string> runs;
};

RunningTable& running_table() {
  static RunningTable table;
  return table;
}

std::string running_key(const std::string& runtime, const std::string& run_id) {
  return runtime + "\n" + run_id;
}

bool running_here(const std::string& runtime, const std::string& run_id) {
  RunningTable& table = running_table();
  const std::lock_guard<std::mutex> held(table.mutex);
  return table.runs.contains(running_key(runtime, run_id));
}

std::string text_of(const Value& claim, const char* key) {
  const Value* entry = host::find_key(claim, key);
  return entry != nullptr && entry->is_string() ? entry->get<std::string>() : std::string();
}

double number_of(const Value& claim, const char* key) {
  const Value* entry = host::find_key(claim, key);
  return entry != nullptr && entry->is_number() ? entry->get<double>() : 0.0;
}

std::int64_t integer_of(const Value& claim, const char* key) {
  const Value* entry = host::find_key(claim, key);
  return entry != nullptr && entry->is_number_integer() ? entry->get<std::int64_t>() : -1;
}

}  // namespace

bool still_going(WorkflowStatus status) {
  switch (status) {
    case WorkflowStatus::CREATED:
    case WorkflowStatus::QUEUED:
    case WorkflowStatus::RUNNING:
    case WorkflowStatus::PAUSED:
    case WorkflowStatus::CHECKPOINTED:
      return true;
    default:
      return false;
  }
}

bool still_going(const Value& state) {
  const Value* status = state.is_object() ? host::find_key(state, "status") : nullptr;
  if (status == nullptr || !status->is_string()) return false;
  for (WorkflowStatus going :
       {WorkflowStatus::CREATED, WorkflowStatus::QUEUED, WorkflowStatus::RUNNING,
        WorkflowStatus::PAUSED, WorkflowStatus::CHECKPOINTED}) {
    if (status->get_ref<const std::string&>() == host::to_string(going)) return true;
  }
  return false;
}

RunHolder new_holder(std::string host, double lease_seconds) {
  const std::int64_t pid = getpid();
  RunHolder holder{.host = std::move(host),
                   .runtime = host::uuid4(),
                   .boot = boot_id(),
                   .pid_namespace = pid_namespace(),
                   .pid = pid,
                   .process_start = process_start(pid).value_or(0),
                   .started_at = host::now_utc().epoch_seconds(),
                   .lease_seconds = lease_seconds,
                   .forks = host::fork_generation()};
  holder.claim = Value{{"host", holder.host}, {"runtime", holder.runtime},
                       {"boot", holder.boot}, {"pid_namespace", holder.pid_namespace},
                       {"pid", holder.pid},   {"process_start", holder.process_start},
                       {"at", 0.0},           {"until", 0.0}};
  return holder;
}

const std::shared_ptr<const RunHolder>& in_this_process(std::shared_ptr<const RunHolder>& holder) {
  if (holder->forks != host::fork_generation()) {
    holder = std::make_shared<const RunHolder>(new_holder(holder->host, holder->lease_seconds));
  }
  return holder;
}

void mark_held(Value& state, const RunHolder& holder, double now) {
  // Built once for the runtime: a save copies it and sets the times.
  Value claim = holder.claim;
  set_term(claim, now, holder.lease_seconds);
  state["claim"] = std::move(claim);
}

bool claimed_by(const Value& state, const RunHolder& holder) {
  const Value* claim = claim_in(state);
  return claim != nullptr && claim_names(*claim, holder.runtime);
}

double claimed_at(const Value& state) {
  const Value* claim = claim_in(state);
  return claim != nullptr ? number_of(*claim, "at") : 0.0;
}

bool held_elsewhere(const Value& state, const std::string& run_id, const RunHolder& self,
                    double now) {
  const Value* claim = claim_in(state);
  if (claim == nullptr) return false;
  // Within one runtime, its own tables keep a run from going on twice.
  if (claimed_by(state, self)) return false;
  const bool lapsed = number_of(*claim, "until") <= now;
  const std::string boot = text_of(*claim, "boot");
  const std::string pids = text_of(*claim, "pid_namespace");
  if (!boot.empty() && boot == self.boot && !pids.empty() && pids == self.pid_namespace) {
    const std::int64_t pid = integer_of(*claim, "pid");
    const std::int64_t started = integer_of(*claim, "process_start");
    if (pid == self.pid && started == self.process_start) {
      return running_here(text_of(*claim, "runtime"), run_id);
    }
    // A live process may have let the run go without ending it: its claim lapses.
    return !lapsed && process_start(pid) == started;
  }
  const std::string host = text_of(*claim, "host");
  if (!self.host.empty() && host == self.host && number_of(*claim, "at") < self.started_at) {
    return false;
  }
  return !lapsed;
}

RunningHere::RunningHere(const RunHolder& holder, std::string run_id)
    : key_(running_key(holder.runtime, run_id)) {
  RunningTable& table = running_table();
  const std::lock_guard<std::mutex> held(table.mutex);
  table.runs.insert(key_);
}

RunningHere::~RunningHere() {
  RunningTable& table = running_table();
  const std::lock_guard<std::mutex> held(table.mutex);
  table.runs.erase(table.runs.find(key_));
}

}  // namespace korvel::runtime::workflow::internal
