#include "korvel/providers/resilience/caching_provider.hpp"

#include "korvel/foundation/cache/keys.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/json.hpp"
#include "korvel/providers/internal/message_view.hpp"

namespace korvel::providers {

namespace {

std::string canonical_json(const Value& value) { return json_dumps(value, {.sort_keys = true}); }

// Role and content of each message; metadata and tool data stay out of the key.
Value serialize_messages(const MessageList& messages) {
  Value out = Value::array();
  for (const MessageRecord& message : messages) {
    internal::MessageView view = internal::view_of(message);
    out.push_back({{"role", view.role}, {"content", view.content}});
  }
  return out;
}

}  // namespace

CachingProvider::CachingProvider(std::shared_ptr<LLMProvider> inner, CachingOptions options)
    : inner_(std::move(inner)),
      cache_(options.cache ? std::move(options.cache)
                           : std::make_shared<foundation::cache::MemoryCache>()),
      ttl_(options.ttl),
      namespace_(std::move(options.namespace_)) {}

std::string CachingProvider::key(std::string_view method, std::string_view payload) const {
  std::string text = namespace_;
  text.append(":").append(method).append(":").append(payload);
  return foundation::cache::CacheKeyGenerator::make_hash_key(text);
}

async::Task<std::string> CachingProvider::do_complete(std::string prompt, CompleteOptions options) {
  const std::string entry =
      key("complete", canonical_json({{"prompt", prompt}, {"kwargs", options.map()}}));
  if (foundation::cache::CachedValue hit = co_await cache_->get(entry); hit && !hit->is_null()) {
    co_return hit->get<std::string>();
  }
  std::string text = co_await inner_->complete(std::move(prompt), std::move(options));
  co_await cache_->set(entry, text, ttl_);
  co_return text;
}

async::Task<std::string> CachingProvider::do_conversation(MessageList messages,
                                                          ConversationOptions options) {
  const std::string entry =
      key("conversation",
          canonical_json({{"messages", serialize_messages(messages)}, {"kwargs", options.map()}}));
  if (foundation::cache::CachedValue hit = co_await cache_->get(entry); hit && !hit->is_null()) {
    co_return hit->get<std::string>();
  }
  std::string text = co_await inner_->conversation(std::move(messages), std::move(options));
  co_await cache_->set(entry, text, ttl_);
  co_return text;
}

async::Task<Embedding> CachingProvider::do_embed(std::string text) {
  const std::string entry = key("embed", text);
  if (foundation::cache::CachedValue hit = co_await cache_->get(entry); hit && !hit->is_null()) {
    co_return hit->get<Embedding>();
  }
  Embedding vector = co_await inner_->embed(std::move(text));
  co_await cache_->set(entry, vector, ttl_);
  co_return vector;
}

async::Task<ProviderResponse> CachingProvider::do_chat(MessageList messages,
                                                       ChatParameters parameters,
                                                       ChatOptions options) {
  return inner_->chat(std::move(messages), std::move(parameters), std::move(options));
}

async::Generator<std::string> CachingProvider::do_stream(std::string prompt,
                                                         StreamOptions options) {
  async::Generator<std::string> chunks = inner_->stream(std::move(prompt), std::move(options));
  while (std::optional<std::string> chunk = co_await chunks.next()) co_yield std::move(*chunk);
}

}  // namespace korvel::providers
