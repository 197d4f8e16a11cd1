// What the runtime/planning/query/llm.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/providers/base.hpp>

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
