// `CachingProvider`: answers repeated identical `complete`, `conversation` and `embed` requests
// from a cache.
//
// The key is the SHA-256 of "<namespace>:<operation>:<payload>", where the payload is the text
// to embed, or the sorted-key JSON of the prompt (or the messages' roles and contents) with the
// extra options. Only a non-null cached value is a hit. `chat` and `stream` always pass straight
// through. Wrappers over one shared cache keep apart by namespace.
//
//   CachingProvider cached(vendor, {.ttl = 600.0, .namespace_ = "support-bot"});
//   co_await cached.complete("Hi");   // calls the vendor
//   co_await cached.complete("Hi");   // served from the cache
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/foundation/cache/provider.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers {

struct CachingOptions {
  // Absent: a new in-process MemoryCache with its defaults (1000 entries, 300 s).
  std::shared_ptr<foundation::cache::CacheProvider> cache{};
  // Seconds each stored result lives; absent leaves it to the cache.
  std::optional<double> ttl{};
  std::string namespace_{};
};

class CachingProvider : public LLMProvider {
 public:
  explicit CachingProvider(std::shared_ptr<LLMProvider> inner, CachingOptions options = {});

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  std::string key(std::string_view method, std::string_view payload) const;

  std::shared_ptr<LLMProvider> inner_;
  std::shared_ptr<foundation::cache::CacheProvider> cache_;
  std::optional<double> ttl_;
  std::string namespace_;
};

}  // namespace korvel::providers
