// The knowledge pipelines in one include: the shared contract (the operations, the pipeline
// interface, the uniform result and the registry) and the five pipelines with their request and
// result records — ingest, search, update, delete and re-index.
//
//   #include "korvel/runtime/knowledge/pipeline/pipeline.hpp"
//   using namespace korvel::runtime::knowledge::pipeline;
//   auto storage = std::make_shared<StorageRegistry>();
//   KnowledgePipelineRegistry pipelines;
//   pipelines.register_(KnowledgeOperation::DELETE,
//                       std::make_shared<DeletePipeline>(DeletePipelineOptions{.storage =
//                       storage}));
//   pipelines.register_(KnowledgeOperation::REINDEX, std::make_shared<ReindexPipeline>(
//                                                        ReindexPipelineOptions{.storage =
//                                                        storage}));
//   pipelines.list();   // DELETE, REINDEX
#pragma once

#include "korvel/runtime/knowledge/pipeline/delete.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/registry.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/search.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/update.hpp"    // IWYU pragma: export
