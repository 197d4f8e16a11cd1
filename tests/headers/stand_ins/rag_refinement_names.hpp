// Names the RAG refinement headers' examples leave to the reader: a language model, the
// candidates a retrieval found and a community store.
#pragma once

#include <iostream>
#include <memory>

#include <korvel/providers/base.hpp>
#include <korvel/runtime/knowledge/community/store.hpp>

#include "rag_names.hpp"

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::knowledge::community::CommunityStore> store;
