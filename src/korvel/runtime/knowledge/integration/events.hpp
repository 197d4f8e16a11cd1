// Event records that describe one change to the knowledge base: the source that changed, the
// chunks concerned and the kind of change, beside the name, data and time every event carries.
//
// Each kind is a subclass whose constructor sets `change_type` ("ingested", "updated",
// "deleted", "reindexed"); a `change_type` given explicitly wins. Records fix no event name. They
// travel on the bus as their value form:
//
//   KnowledgeDeletedEvent deleted("knowledge.deleted", "doc-1", {"doc-1:a:0"});
//   deleted.change_type;   // "deleted"
//   co_await bus.emit(deleted.name, deleted.to_value());
#pragma once

#include <string>
#include <vector>

#include "korvel/events/base.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::integration {

struct KnowledgeChangedEvent : events::Event {
  std::string source_id{};
  std::vector<std::string> chunk_ids{};
  std::string change_type{};

  explicit KnowledgeChangedEvent(std::string name, std::string source_id = {},
                                 std::vector<std::string> chunk_ids = {},
                                 std::string change_type = {});
  // The map of the six fields: "name", "data", "timestamp", "source_id", "chunk_ids",
  // "change_type".
  Value to_value() const;
};

struct KnowledgeIngestedEvent : KnowledgeChangedEvent {
  explicit KnowledgeIngestedEvent(std::string name, std::string source_id = {},
                                  std::vector<std::string> chunk_ids = {},
                                  std::string change_type = "ingested")
      : KnowledgeChangedEvent(std::move(name), std::move(source_id), std::move(chunk_ids),
                              std::move(change_type)) {}
};

struct KnowledgeUpdatedEvent : KnowledgeChangedEvent {
  explicit KnowledgeUpdatedEvent(std::string name, std::string source_id = {},
                                 std::vector<std::string> chunk_ids = {},
                                 std::string change_type = "updated")
      : KnowledgeChangedEvent(std::move(name), std::move(source_id), std::move(chunk_ids),
                              std::move(change_type)) {}
};

struct KnowledgeDeletedEvent : KnowledgeChangedEvent {
  explicit KnowledgeDeletedEvent(std::string name, std::string source_id = {},
                                 std::vector<std::string> chunk_ids = {},
                                 std::string change_type = "deleted")
      : KnowledgeChangedEvent(std::move(name), std::move(source_id), std::move(chunk_ids),
                              std::move(change_type)) {}
};

struct KnowledgeReindexedEvent : KnowledgeChangedEvent {
  explicit KnowledgeReindexedEvent(std::string name, std::string source_id = {},
                                   std::vector<std::string> chunk_ids = {},
                                   std::string change_type = "reindexed")
      : KnowledgeChangedEvent(std::move(name), std::move(source_id), std::move(chunk_ids),
                              std::move(change_type)) {}
};

}  // namespace korvel::runtime::knowledge::integration
