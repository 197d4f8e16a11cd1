// Waiting until a socket can be read or written, whichever comes first.
#pragma once

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::postgres::internal {

// True when `fd` became readable (or hung up), false when it became writable. A sender blocked
// on a full socket must keep reading meanwhile, or a server blocked on its own sends never
// drains ours.
async::Task<bool> wait_readable_or_writable(int fd);

}  // namespace korvel::infrastructure::postgres::internal
