// A backend with its repositories and a scripted scorer, made fresh per test over each backend.
#pragma once

#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/pipeline/pipeline.hpp"
#include "korvel/memory/repositories.hpp"
#include "memory/support/backend_makers.hpp"
#include "memory/support/pipeline_fakes.hpp"

namespace korvel::memory::testing {

inline const host::Timestamp CREATED = host::Timestamp::naive(2024, 5, 1, 12);

inline std::shared_ptr<MemoryRecord> record(std::string id, std::string tenant = "default",
                                            std::string content = "the cache is stale") {
  return std::make_shared<MemoryRecord>(MemoryRecord{.id = std::move(id),
                                                     .content = std::move(content),
                                                     .tenant = std::move(tenant),
                                                     .created_at = CREATED,
                                                     .updated_at = CREATED});
}

template <class Maker>
class PipelineFixture : public ::testing::Test {
 protected:
  std::shared_ptr<backend::MemoryBackend> backend = Maker::make();
  std::shared_ptr<MemoryReadRepository> reads = std::make_shared<MemoryReadRepository>(backend);
  std::shared_ptr<MemoryWriteRepository> writes = std::make_shared<MemoryWriteRepository>(backend);
  std::shared_ptr<ScriptedIntelligence> scorer = std::make_shared<ScriptedIntelligence>();

  void put(const std::shared_ptr<MemoryRecord>& r) { async::run(writes->store(*r)); }
  backend::RecordRef stored(const std::string& id, const std::string& tenant = "default") {
    return async::run(reads->get(id, tenant));
  }
  pipeline::PipelineResult run(pipeline::MemoryPipeline& pipeline,
                               const pipeline::PipelineRequest& request) {
    return async::run(pipeline.execute(request));
  }
};

using BothBackends = ::testing::Types<InMemoryMaker, SQLiteMaker>;

}  // namespace korvel::memory::testing
