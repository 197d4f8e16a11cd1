// What the rag/pipeline.hpp example leaves to the reader; the example uses the deprecated names
// on purpose.
#pragma once

#include <memory>

#include <korvel/rag/pipeline.hpp>

#pragma clang diagnostic ignored "-Wdeprecated-declarations"

inline std::shared_ptr<korvel::rag::pipeline::PipelineKnowledge> knowledge;
inline std::shared_ptr<korvel::rag::pipeline::PipelineProvider> provider;
