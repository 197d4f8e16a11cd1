// What the interfaces/ai/rag.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/interfaces/ai/rag.hpp"

extern korvel::interfaces::ai::RAGPipeline& pipeline;
inline std::vector<korvel::interfaces::Document> documents;
