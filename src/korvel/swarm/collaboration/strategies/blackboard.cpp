#include "korvel/swarm/collaboration/strategies/blackboard.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"
#include "korvel/swarm/internal/numbers.hpp"

namespace korvel::swarm::collaboration::strategies {

namespace {

Value& board_of(types::CollaborationSession& session) {
  if (session.shared_context.is_null()) session.shared_context = Value::object();
  if (!session.shared_context.is_object()) {
    throw TypeError("the session's shared context must be a map");
  }
  Value& board = session.shared_context["blackboard"];
  if (board.is_null()) board = Value::array();
  if (!board.is_array()) {
    throw TypeError(std::string("the session's blackboard must be a list, not ") +
                    std::string(host::type_name(board)));
  }
  return board;
}

}  // namespace

async::Task<types::CollaborationResult> BlackboardStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession> session) {
  if (!session) throw TypeError("the blackboard strategy needs a session to hold its board");
  board_of(*session);
  const Value* given =
      request.metadata.is_object() ? host::find_key(request.metadata, "max_rounds") : nullptr;
  std::int64_t max_rounds = given ? swarm::internal::read_int(*given) : 3;
  bool finished = false;
  for (std::int64_t round = 0; round < max_rounds && !finished; ++round) {
    for (const std::string& participant : request.participants) {
      internal::require_map_task(request.task);
      Value input = request.task;
      input["blackboard"] = board_of(*session);
      Value output = co_await executor(participant, std::move(input));
      // The board is looked up again: the session may have been changed during the turn.
      board_of(*session).push_back(
          Value{{"participant", participant}, {"round", round}, {"output", output}});
      const Value* reported = host::find_key(output, "done");
      if (reported && host::truthy(*reported)) {
        finished = true;
        break;
      }
    }
  }
  co_return done(request, Value{{"blackboard", board_of(*session)}, {"converged", finished}});
}

}  // namespace korvel::swarm::collaboration::strategies
