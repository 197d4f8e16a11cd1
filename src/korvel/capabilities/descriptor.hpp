// What a capability is, and the switch that takes it out of service.
//
//   CapabilityDescriptor chat{.name = "chat", .version = "1.0.0",
//                             .category = CapabilityCategory::LANGUAGE_MODEL,
//                             .owner = "host", .description = "Chat answers"};
//   chat.disable();   // resolutions now raise CapabilityDisabledError
#pragma once

#include <any>
#include <boost/describe.hpp>
#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/timestamp.hpp"

namespace korvel::capabilities {

enum class CapabilityCategory {
  LANGUAGE_MODEL,
  EMBEDDING,
  VISION,
  AUDIO,
  SAFETY,
  TOOL,
  AGENT,
  MEMORY,
  KNOWLEDGE,
  WORKFLOW
};
BOOST_DESCRIBE_ENUM(CapabilityCategory, LANGUAGE_MODEL, EMBEDDING, VISION, AUDIO, SAFETY, TOOL,
                    AGENT, MEMORY, KNOWLEDGE, WORKFLOW)

// Describes one capability to hosts. Resolution reads only `disabled`; the hook lists are kept
// for hosts and never called by the library. Timestamps are aware UTC.
struct CapabilityDescriptor {
  std::string name{};
  std::string version{};
  CapabilityCategory category = CapabilityCategory::LANGUAGE_MODEL;
  std::string owner{};
  std::string description{};
  std::vector<std::string> tags{};
  bool streaming_support = false;
  bool disabled = false;
  host::Timestamp created_at = host::now_utc();
  host::Timestamp updated_at = host::now_utc();
  std::vector<std::any> before_hooks{};
  std::vector<std::any> after_hooks{};

  // Take the capability out of / back into service; both stamp `updated_at` on every call.
  void disable();
  void enable();
};
BOOST_DESCRIBE_STRUCT(CapabilityDescriptor, (),
                      (name, version, category, owner, description, tags, streaming_support,
                       disabled, created_at, updated_at, before_hooks, after_hooks))

}  // namespace korvel::capabilities
