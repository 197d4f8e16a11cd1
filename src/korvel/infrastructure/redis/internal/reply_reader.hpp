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
  // Commands sent whose reply has not begun. A reply that begins while none waits (a server or
  // proxy that answers one command twice) fails the reader, with `unsolicited` set: handed on, it
  // would meet no callback, and hiredis ends the process on that. An error reply still passes,
  // as a server refusing a new connection sends one unasked and hiredis reports its text.
  std::size_t awaited = 0;
  bool unsolicited = false;
};

// The reader hooks that build replies as `Reply` values; shared by every connection. An array
// grows as its elements arrive, so a declared size costs nothing until they come; one declaring
// more than its reader's `ReplyLimits` allow fails the reader (as out of memory, with `refused`
// set), and so does a reply no command waits for.
redisReplyObjectFunctions& reply_functions();

// The reply a hook-built object holds, moved out of it (the reader frees the object afterwards).
Reply take_reply(void* object) noexcept;

}  // namespace korvel::infrastructure::redis::internal
