#include "korvel/events/base.hpp"

namespace korvel::events::internal {

async::Task<void> PlainFunctionHandler::handle(Event& event) {
  function_(event);
  co_return;
}

}  // namespace korvel::events::internal
