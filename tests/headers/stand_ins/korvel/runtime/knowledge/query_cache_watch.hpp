// What the runtime/knowledge/query_cache_watch.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>

#include <korvel/async/task.hpp>
#include <korvel/foundation/cache/provider.hpp>
#include <korvel/host/value.hpp>

namespace example {
inline std::shared_ptr<korvel::foundation::cache::CacheProvider> cache;
inline std::string key;
inline double ttl = 300.0;
inline korvel::async::Task<korvel::Value> run_search() { co_return korvel::Value(); }
}  // namespace example
