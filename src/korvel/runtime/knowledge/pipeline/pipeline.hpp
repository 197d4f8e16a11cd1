// The knowledge pipelines' shared contract in one include: the operations, the pipeline
// interface, the uniform result and the registry.
//
//   #include "korvel/runtime/knowledge/pipeline/pipeline.hpp"
//   using namespace korvel::runtime::knowledge::pipeline;
//   KnowledgePipelineRegistry pipelines;
//   pipelines.list();   // empty
#pragma once

#include "korvel/runtime/knowledge/pipeline/registry.hpp"  // IWYU pragma: export
