// Running one step of a collaboration: every listed participant at once, outputs paired back.
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/collaboration/types.hpp"

namespace korvel::swarm::collaboration::internal {

// Calls `executor` for each participant in list order (repeats included) with `input`, then
// awaits the runs together. The first failure cancels and awaits the runs still going before it
// propagates, so no participant keeps working for a step that has already failed.
async::Task<std::vector<Value>> run_all(ParticipantExecutor executor,
                                        std::vector<std::string> participants, Value input);

// As `run_all`, with the input at the same position for each participant.
async::Task<std::vector<Value>> run_each(ParticipantExecutor executor,
                                         std::vector<std::string> participants,
                                         std::vector<Value> inputs);

// `participants` paired with `outputs` by position into a map: a repeated id keeps its first
// place and its last output. ValueError when the lengths differ.
Value pair_outputs(const std::vector<std::string>& participants, std::vector<Value> outputs);

// TypeError naming its kind unless the collaboration task is a map (its entries start every
// step's input).
void require_map_task(const Value& task);

}  // namespace korvel::swarm::collaboration::internal
