// The memory system's main names for host code, under `korvel::memory`.
//
// Each name is the very type of the module that defines it (no wrapper, no copy); include this
// header to have them all. The storage contract `MemoryBackend` is not among them: it is offered
// by the backend module.
//
//   #include "korvel/memory/memory.hpp"
//   korvel::memory::MemorySearchQuery query = korvel::memory::MemorySearchQuery::make({.text =
//   "tea"});
#pragma once

#include "korvel/errors/memory.hpp"
#include "korvel/memory/adapters.hpp"
#include "korvel/memory/base.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/contradiction.hpp"
#include "korvel/memory/graph.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/selection.hpp"
#include "korvel/memory/summarizer.hpp"
#include "korvel/memory/tenant.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

using errors::MemoryConflictError;
using errors::MemoryNotFoundError;
using errors::MemoryOperationError;
using errors::MemoryPermissionError;
using errors::MemoryQuotaError;
using errors::MemoryTimeoutError;

}  // namespace korvel::memory
