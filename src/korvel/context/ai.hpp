// The package-level context records: a second, smaller family offered as plain data.
//
// Nothing in the library builds or reads them; prompt building, the budget and the merger use
// the records of base.hpp. They live in their own namespace because their names are taken by
// that family: `context::ai::AIContext` has a query and optional sections, absent by default.
//
//   context::ai::AIContext request{.query = "status?", .session = context::ai::SessionContext{
//                                                          .session_id = "s1"}};
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::context::ai {

struct KnowledgeContext {
  std::vector<Value> chunks{};
  std::vector<std::string> sources{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeContext, (), (chunks, sources))
KORVEL_RECORD_EQUALITY(KnowledgeContext)

struct MemoryContext {
  std::vector<Value> items{};
  std::optional<std::string> session_id{};
};
BOOST_DESCRIBE_STRUCT(MemoryContext, (), (items, session_id))
KORVEL_RECORD_EQUALITY(MemoryContext)

struct SessionContext {
  std::string session_id{};  // to be given
  std::optional<std::string> user_id{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SessionContext, (), (session_id, user_id, metadata))
KORVEL_RECORD_EQUALITY(SessionContext)

struct AIContext {
  std::string query{};  // to be given
  std::optional<KnowledgeContext> knowledge{};
  std::optional<MemoryContext> memory{};
  std::optional<SessionContext> session{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(AIContext, (), (query, knowledge, memory, session, metadata))
KORVEL_RECORD_EQUALITY(AIContext)

}  // namespace korvel::context::ai
