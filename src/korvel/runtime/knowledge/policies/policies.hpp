// The knowledge policies in one include: retrieval (with its presets), citation (with its
// presets and formatter) and source selection (with its executor).
//
//   #include "korvel/runtime/knowledge/policies/policies.hpp"
//   using namespace korvel::runtime::knowledge::policies;
//   RETRIEVAL_POLICY_FAST.default_strategy;   // "keyword"
#pragma once

#include "korvel/runtime/knowledge/policies/citation.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/policies/retrieval.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/policies/source.hpp"     // IWYU pragma: export
