// The memory pipeline package's front: the operations, the pipeline contract and registry, the
// requests, the result, the write pipelines with their timing wrapper, and the search,
// navigation, consolidation and feedback pipelines.
//
// `ConsolidateRequest` and `NavigateRequest` come with the requests module as well.
//
//   #include "korvel/memory/pipeline/pipeline.hpp"
//   using namespace korvel::memory::pipeline;
//   PipelineRegistry registry;
//   registry.register_(MemoryOperation::DELETE, std::make_shared<DeletePipeline>(writes, reads));
#pragma once

#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/feedback.hpp"
#include "korvel/memory/pipeline/feedback_store.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/navigate.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/pipeline/restore.hpp"
#include "korvel/memory/pipeline/results.hpp"
#include "korvel/memory/pipeline/search.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/memory/pipeline/update.hpp"
