// Fixed lifecycle and ranking parameters of each memory type.
//
// The write pipelines raise a record's importance to its type's baseline and give it the type's
// default time to live; scoring reads the half-life and the retrieval boost; consolidation reads
// whether a type may be promoted into summaries. Profiles are compile-time constants: nothing can
// change them, and `profile_for` hands out the shared constant itself.
//
//   const TypeProfile& working = profile_for(MemoryType::WORKING);   // ttl 3600 s, half-life 1 day
//   profile_for(std::nullopt) == DEFAULT_PROFILE;                      // true
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/describe/class.hpp>

#include "korvel/memory/types.hpp"

namespace korvel::memory {

struct TypeProfile {
  std::optional<std::int64_t> default_ttl{};  // seconds; absent: no time to live by default
  double base_importance = 0.3;
  double half_life_days = 90.0;
  double retrieval_boost = 1.0;  // multiplies the combined relevance score
  bool promotable = false;       // consolidation may fold records of the type into summaries

  constexpr bool operator==(const TypeProfile&) const = default;
};
BOOST_DESCRIBE_STRUCT(TypeProfile, (),
                      (default_ttl, base_importance, half_life_days, retrieval_boost, promotable))

inline constexpr TypeProfile DEFAULT_PROFILE{};

inline constexpr std::array<std::pair<MemoryType, TypeProfile>, 12> TYPE_PROFILES{{
    {MemoryType::WORKING, {3600, 0.2, 1.0, 1.0, true}},
    {MemoryType::CONTEXT, {86400, 0.3, 7.0, 1.0, false}},
    {MemoryType::INTERACTION, {std::nullopt, 0.3, 14.0, 1.0, true}},
    {MemoryType::EVENT, {std::nullopt, 0.4, 30.0, 1.0, false}},
    {MemoryType::EPISODE, {std::nullopt, 0.4, 60.0, 1.0, false}},
    {MemoryType::FACT, {std::nullopt, 0.6, 365.0, 1.2, false}},
    {MemoryType::PREFERENCE, {std::nullopt, 0.7, 730.0, 1.3, false}},
    {MemoryType::RELATIONSHIP, {std::nullopt, 0.5, 365.0, 1.0, false}},
    {MemoryType::SUMMARY, {std::nullopt, 0.6, 180.0, 1.1, false}},
    {MemoryType::PROCEDURE, {std::nullopt, 0.7, 730.0, 1.2, false}},
    {MemoryType::REFLECTION, {std::nullopt, 0.6, 180.0, 1.1, false}},
    {MemoryType::SYSTEM, {std::nullopt, 0.8, 3650.0, 1.0, false}},
}};

// The profile of `memory_type`; DEFAULT_PROFILE when absent or not in the table. Never fails.
constexpr const TypeProfile& profile_for(std::optional<MemoryType> memory_type) noexcept {
  if (memory_type) {
    for (const auto& [type, profile] : TYPE_PROFILES) {
      if (type == *memory_type) return profile;
    }
  }
  return DEFAULT_PROFILE;
}

}  // namespace korvel::memory
