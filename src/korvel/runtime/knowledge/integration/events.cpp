#include "korvel/runtime/knowledge/integration/events.hpp"

namespace korvel::runtime::knowledge::integration {

KnowledgeChangedEvent::KnowledgeChangedEvent(std::string name, std::string source_id,
                                             std::vector<std::string> chunk_ids,
                                             std::string change_type)
    : events::Event{.name = std::move(name)},
      source_id(std::move(source_id)),
      chunk_ids(std::move(chunk_ids)),
      change_type(std::move(change_type)) {}

Value KnowledgeChangedEvent::to_value() const {
  return Value{{"name", name},           {"data", data},           {"timestamp", timestamp},
               {"source_id", source_id}, {"chunk_ids", chunk_ids}, {"change_type", change_type}};
}

}  // namespace korvel::runtime::knowledge::integration
