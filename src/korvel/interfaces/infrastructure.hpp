// The infrastructure service contracts that deployments and plugins may implement, in one
// include: cache, health probe, queue, search engine, byte storage and vector store.
//
//   #include "korvel/interfaces/infrastructure.hpp"
//   using namespace korvel;
//   class RedisCache : public interfaces::infrastructure::Cache {
//    public:
//     async::Task<Value> get(std::string key) override;
//     async::Task<void> set(std::string key, Value value,
//                           std::optional<std::int64_t> ttl) override;
//     async::Task<bool> delete_(std::string key) override;
//     async::Task<bool> exists(std::string key) override;
//   };
#pragma once

#include "korvel/interfaces/infrastructure/cache.hpp"
#include "korvel/interfaces/infrastructure/health.hpp"
#include "korvel/interfaces/infrastructure/queue.hpp"
#include "korvel/interfaces/infrastructure/search_engine.hpp"
#include "korvel/interfaces/infrastructure/storage.hpp"
#include "korvel/interfaces/infrastructure/vector_store.hpp"
