// The infrastructure service contracts that deployments and plugins may implement, in one
// include: cache, health probe, queue, search engine, byte storage and vector store.
//
//   #include "korvel/interfaces/infrastructure.hpp"
//   class RedisCache : public korvel::interfaces::infrastructure::Cache { ... };
#pragma once

#include "korvel/interfaces/infrastructure/cache.hpp"
#include "korvel/interfaces/infrastructure/health.hpp"
#include "korvel/interfaces/infrastructure/queue.hpp"
#include "korvel/interfaces/infrastructure/search_engine.hpp"
#include "korvel/interfaces/infrastructure/storage.hpp"
#include "korvel/interfaces/infrastructure/vector_store.hpp"
