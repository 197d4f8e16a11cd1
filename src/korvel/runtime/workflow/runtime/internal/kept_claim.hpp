// A run's claim in the checkpoint store as this runtime keeps it: from the moment it is taken (a
// resume's or a recovery's claim as the store decided it, or a new run's first save) until its
// release (the save of the run's end), whatever the run awaits in between. A keeper task renews
// it once a third of its term has passed. Code computing on the loop's thread leaves the keeper no
// turn, so the run also looks at the claim before each call into the host's code (a node, an
// attempt, a reducer, a router, an event callback, a chunk handed to a stream's consumer) and
// renews it there when the keeper could not have: the term is older than the keeper's period
// and no renewal began within it. At most one renewal is awaited at a time: one the store has not
// answered a third of a lease after it began counts as failed, and the next renewal due starts
// afresh. No call waits for renewals longer than a lease. A renewal the store refuses tells whether
// another runtime continues the run; once one did, or a save found so, the run's next look raises.
// The run's saves go through it as well, since each save moves the term.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/handle.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow::internal {

struct RuntimeState;
struct RunSaves;

// The checkpoint that claimed a run for a resume or a recovery, which the run's first save must
// find still the latest, and when its claim's term began as the store saved it.
struct RunClaimed {
  std::string checkpoint_id{};
  double at = 0;
};

// Loop-thread only; shared by the run's task and the tasks that began it, which keep it while they
// await the run (its end's save included).
class KeptClaim {
 public:
  // Keeps the claim of the run `id` that `taken` took in the store or, without it, the claim the
  // run's first save takes. Starts the keeper.
  KeptClaim(std::shared_ptr<RuntimeState> state, std::string id, std::optional<RunClaimed> taken);
  // Stops the keeper; a renewal in flight still lands.
  ~KeptClaim();
  KeptClaim(const KeptClaim&) = delete;
  KeptClaim& operator=(const KeptClaim&) = delete;

  // The look to await before a call into the host's code: an empty task when no renewal is due
  // (a clock read and a compare: nothing claimed yet, released, or a term the keeper still keeps),
  // else one that renews the claim. It waits for the store (and for a renewal another call began)
  // a lease at most, then gives up (the run's next save tells what a failed renewal meant).
  // Raises WorkflowError ("workflow run '<id>' is being continued by another runtime") once a
  // renewal or a save found the run continued by another runtime, so that the run calls no more
  // of the host's code; else it raises only the caller's cancel.
  async::Task<void> check() const;

  // Saves `checkpoint` as the run's next checkpoint while the run still holds the store, naming
  // this runtime as its holder while the run is still `going` (renewing the term when due);
  // a save of a run no longer going is the claim's release. Answers the checkpoint's id; raises
  // WorkflowError when another runtime continues the run.
  async::Task<std::string> save(Value checkpoint, bool going) const;

 private:
  std::shared_ptr<RunSaves> saves_;
  async::TaskHandle<void> keeper_;
};

}  // namespace korvel::runtime::workflow::internal
