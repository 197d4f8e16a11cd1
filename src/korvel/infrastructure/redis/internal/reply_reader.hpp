// Replies built straight into `Reply` values as hiredis's reader parses them, instead of into
// hiredis's own reply tree that would then be copied once more.
//
//   context->c.reader->fn = &reply_functions();
//   ... in a reply callback: Reply reply = take_reply(raw);
#pragma once

#include "korvel/infrastructure/redis/reply.hpp"

struct redisReplyObjectFunctions;

namespace korvel::infrastructure::redis::internal {

// The reader hooks that build replies as `Reply` values; shared by every connection.
redisReplyObjectFunctions& reply_functions();

// The reply a hook-built object holds, moved out of it (the reader frees the object afterwards).
Reply take_reply(void* object) noexcept;

}  // namespace korvel::infrastructure::redis::internal
