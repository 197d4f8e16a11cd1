// The memory types and record lifecycle states shared by the whole memory system.
//
// Both are closed enumerations whose text value is the member name in lower case ("fact",
// "quarantined"); `parse` accepts exactly those texts and refuses anything else with ValueError.
// This `LifecycleState` is the memory record's; the engine's lifecycle is another type.
//
//   MemoryType kind = korvel::parse<MemoryType>("episode");   // MemoryType::EPISODE
//   korvel::to_string(LifecycleState::ARCHIVED);              // "archived"
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::memory {

enum class MemoryType {
  FACT,
  PREFERENCE,
  SUMMARY,
  EVENT,
  PROCEDURE,
  RELATIONSHIP,
  CONTEXT,
  INTERACTION,
  EPISODE,
  REFLECTION,
  WORKING,
  SYSTEM,
};
BOOST_DESCRIBE_ENUM(MemoryType, FACT, PREFERENCE, SUMMARY, EVENT, PROCEDURE, RELATIONSHIP, CONTEXT,
                    INTERACTION, EPISODE, REFLECTION, WORKING, SYSTEM)

// The stage a stored record has reached: CREATED by the store pipeline, UPDATED by update and
// restore (and the trust gate's release), ARCHIVED and DELETED by their pipelines, EXPIRED set by
// no operation, QUARANTINED by the trust gate only.
enum class LifecycleState { CREATED, UPDATED, ARCHIVED, DELETED, EXPIRED, QUARANTINED };
BOOST_DESCRIBE_ENUM(LifecycleState, CREATED, UPDATED, ARCHIVED, DELETED, EXPIRED, QUARANTINED)

}  // namespace korvel::memory
