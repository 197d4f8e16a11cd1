// Replies built straight into `Reply` values as hiredis's reader parses them, instead of into
// hiredis's own reply tree that would then be copied once more.
//
//   context->c.reader->fn = &reply_functions();
//   ... in a reply callback: Reply reply = take_reply(raw);
#pragma once

#include <cstddef>

#include "korvel/infrastructure/redis/reply.hpp"

struct redisReplyObjectFunctions;

namespace korvel::infrastructure::redis::internal {

// What one connection's reader accepts; the reader's `privdata` points at it.
struct ReplyLimits {
  std::size_t max_elements = 0;  // the largest array size a reply may declare
  long long refused = -1;        // the declared size that was refused, once one was
};

// The reader hooks that build replies as `Reply` values; shared by every connection. An array
// grows as its elements arrive, so a declared size costs nothing until they come; one declaring
// more than its reader's `ReplyLimits` allow fails the reader (as out of memory, with `refused`
// set).
redisReplyObjectFunctions& reply_functions();

// The reply a hook-built object holds, moved out of it (the reader frees the object afterwards).
Reply take_reply(void* object) noexcept;

}  // namespace korvel::infrastructure::redis::internal
