// Who holds a run. Every checkpoint of a run that is still going carries a claim (the "claim" entry
// of the states the runtime hands its store, which the library's stores keep beside the state)
// naming the runtime that runs it and until when the claim lasts unless that runtime keeps it;
// a run's end and its wait carry none. From a claim, another runtime judges whether the holder
// may still be running the run, and so whether `recover` may take it over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow::internal {

// The runtime that saves a run's checkpoints, as its claims name it.
struct RunHolder {
  std::string host;                // the host id the user fixed; empty when none
  std::string runtime;             // new for each runtime
  std::string boot;                // the machine's boot id; empty when unknown
  std::string pid_namespace;       // where `pid` names the process; empty when unknown
  std::int64_t pid = 0;            // the process
  std::int64_t process_start = 0;  // the process's start, in clock ticks after boot
  double started_at = 0;           // wall seconds when the runtime was made
  double lease_seconds = 0;        // how long a claim lasts unless kept
  Value claim;                     // its claims, without their times
  std::uint64_t forks = 0;         // how many forks made the process it was made in
};

// Whether a run of this status was still going when it was saved: not waiting for input and not
// ended.
bool still_going(WorkflowStatus status);
// Whether the checkpoint `state` says its run was still going.
bool still_going(const Value& state);

// This process's runtime with the host id `host` (empty: none), holding claims `lease_seconds`.
RunHolder new_holder(std::string host, double lease_seconds);

// `holder` as this process names it: in a process forked from the one that made it, the copy of
// its runtime is a runtime of its own (a new id, this process), made once; so runs the copies of
// one runtime in forked processes hold are never taken for one another's.
const std::shared_ptr<const RunHolder>& in_this_process(std::shared_ptr<const RunHolder>& holder);

// Makes `state`, a checkpoint of the run going on, claimed by `holder` from `now` (wall seconds)
// for the holder's lease.
void mark_held(Value& state, const RunHolder& holder, double now);

// Whether the claim of `state` (a checkpoint of the run `run_id`, going on) may be kept by a
// runtime other than `self`, seen at `now`: a runtime of this process that runs the run; one of
// another live process of this machine, or of another machine, until the claim lapses. A process
// of this machine is one `self` sees under its pid: of the same boot and pid namespace (another
// container on the machine shares the boot but not the pids). Not so a
// claim of a process gone, a runtime of this process that no longer runs the run, a runtime
// with `self`'s fixed host id made before `self` (the host restarted), one lapsed, or a
// checkpoint naming no holder (saved by a previous build).
bool held_elsewhere(const Value& state, const std::string& run_id, const RunHolder& self,
                    double now);

// Whether the claim of `state` names the runtime `holder`.
bool claimed_by(const Value& state, const RunHolder& holder);

// When the term of the claim of `state` began (its `at`, wall seconds); 0 when it has none.
double claimed_at(const Value& state);

// Marks, for its life, that the runtime `holder` of this process runs (or is claiming) `run_id`.
class RunningHere {
 public:
  RunningHere(const RunHolder& holder, std::string run_id);
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;
  ~RunningHere();

 private:
  std::string key_;
};

}  // namespace korvel::runtime::workflow::internal
