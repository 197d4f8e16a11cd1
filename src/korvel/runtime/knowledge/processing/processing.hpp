// The processing package: the staged document framework and the result post-processing chain.
//
//   #include "korvel/runtime/knowledge/processing/processing.hpp"
//   DocumentProcessingPipeline documents;          // host-supplied stages, fixed order
//   ResultPostProcessingPipeline results;          // dedup, trimming, scores, citations
//   results.set_default_processors();
#pragma once

#include "korvel/runtime/knowledge/processing/document.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"
