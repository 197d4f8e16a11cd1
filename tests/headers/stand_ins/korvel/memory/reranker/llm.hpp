// What the memory/reranker/llm.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "../../../retrieval_names.hpp"
#include "korvel/providers/base.hpp"

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
