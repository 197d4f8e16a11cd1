#include "korvel/infrastructure/redis/internal/reply_reader.hpp"

#include <hiredis/hiredis.h>
#include <hiredis/read.h>

#include <algorithm>
#include <new>
#include <utility>

namespace korvel::infrastructure::redis::internal {
namespace {

// A whole reply. hiredis reads the type, and an error's text, of a reply that arrives with no
// command waiting for it (a server refusing a new connection), so the reply starts with a
// redisReply header holding both; the value itself is in `reply`.
struct ReplyRoot {
  redisReply head{};
  Reply reply;
};

// The elements an array makes room for before they arrive; it grows past them as they do.
constexpr std::size_t kReservedAhead = 1024;

// The value a reader task fills: a new root, or its place in the array that holds it. Null when
// memory runs out, which the reader reports as its own error.
void* place(const redisReadTask* task, Reply*& slot) noexcept {
  if (task->parent == nullptr) {
    auto* limits = static_cast<ReplyLimits*>(task->privdata);
    if (limits != nullptr && limits->awaited > 0) {
      --limits->awaited;
    } else if (limits != nullptr && task->type != REDIS_REPLY_ERROR) {
      limits->unsolicited = true;
      return nullptr;
    }
    auto* root = new (std::nothrow) ReplyRoot;
    if (root == nullptr) return nullptr;
    root->head.type = task->type;
    slot = &root->reply;
    return root;
  }
  const redisReadTask* parent = task->parent;
  Reply* array = parent->parent == nullptr ? &static_cast<ReplyRoot*>(parent->obj)->reply
                                           : static_cast<Reply*>(parent->obj);
  // Elements arrive in order, and one that is an array is complete before the next arrives: only
  // the array being filled grows, and the places the reader still holds stay put.
  try {
    slot = &array->elements.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return slot;
}

ReplyKind kind_of(int type) {
  switch (type) {
    case REDIS_REPLY_STRING:
      return ReplyKind::text;
    case REDIS_REPLY_STATUS:
      return ReplyKind::status;
    case REDIS_REPLY_ERROR:
      return ReplyKind::error;
    case REDIS_REPLY_INTEGER:
      return ReplyKind::integer;
    case REDIS_REPLY_ARRAY:
      return ReplyKind::array;
    default:
      return ReplyKind::nil;
  }
}

void* create_string(const redisReadTask* task, char* text, std::size_t length) {
  Reply* slot = nullptr;
  void* object = place(task, slot);
  if (object == nullptr) return nullptr;
  try {
    slot->kind = kind_of(task->type);
    // Built whole and moved in: assigning goes through string's general replace path.
    slot->text = std::string(text, length);
  } catch (const std::bad_alloc&) {
    if (task->parent == nullptr) delete static_cast<ReplyRoot*>(object);
    return nullptr;
  }
  if (task->parent == nullptr) {
    auto* root = static_cast<ReplyRoot*>(object);
    root->head.str = root->reply.text.data();
    root->head.len = root->reply.text.size();
  }
  return object;
}

void* create_array(const redisReadTask* task, int elements) {
  auto* limits = static_cast<ReplyLimits*>(task->privdata);
  if (elements < 0 ||
      (limits != nullptr && static_cast<std::size_t>(elements) > limits->max_elements)) {
    if (limits != nullptr) limits->refused = elements;
    return nullptr;
  }
  Reply* slot = nullptr;
  void* object = place(task, slot);
  if (object == nullptr) return nullptr;
  try {
    slot->kind = ReplyKind::array;
    // Room for the first elements only: the declared size is the peer's word, not yet data.
    slot->elements.reserve(std::min(static_cast<std::size_t>(elements), kReservedAhead));
  } catch (const std::bad_alloc&) {
    if (task->parent == nullptr) delete static_cast<ReplyRoot*>(object);
    return nullptr;
  }
  return object;
}

void* create_integer(const redisReadTask* task, long long value) {
  Reply* slot = nullptr;
  void* object = place(task, slot);
  if (object != nullptr) {
    slot->kind = ReplyKind::integer;
    slot->integer = value;
  }
  return object;
}

void* create_nil(const redisReadTask* task) {
  Reply* slot = nullptr;
  return place(task, slot);
}

// Only whole replies are freed: their elements are part of them.
void free_object(void* object) { delete static_cast<ReplyRoot*>(object); }

}  // namespace

redisReplyObjectFunctions& reply_functions() {
  static redisReplyObjectFunctions functions = {create_string, create_array, create_integer,
                                                create_nil, free_object};
  return functions;
}

Reply take_reply(void* object) noexcept {
  return std::move(static_cast<ReplyRoot*>(object)->reply);
}

}  // namespace korvel::infrastructure::redis::internal
