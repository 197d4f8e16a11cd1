// The default context manager of a reflection: the context a run analyses, built from the
// host's request, and copies of a context narrowed by reflection type or by focus areas.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::context::InMemoryReflectionContextManager manager;
//   rt::ReflectionRequest request{.execution_id = "run-7",
//                                 .reflection_type = rt::ReflectionType::TOOL};
//   rt::ReflectionContext context = co_await manager.collect(request);
//   rt::ReflectionContext focused =
//       co_await manager.filter_focus(context, {"tool", "memory"});
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::context {

// Stateless: one instance serves any number of reflections. The operations complete without
// suspending and raise no error of their own; a derived manager may replace any of them. The
// caller keeps the arguments alive until the task ends.
class InMemoryReflectionContextManager {
 public:
  virtual ~InMemoryReflectionContextManager() = default;

  // A new context of the request's id, result and type. When the request carries a context, its
  // sub-contexts (shared) and its metadata are taken over; its own id, result and type are not.
  // The request's `metadata` never enters the context.
  virtual async::Task<types::ReflectionContext> collect(const types::ReflectionRequest& request);

  // The copy `ContextScope::scope` makes with its standard table: the given type, "scoped_for"
  // set to its text, and only the sub-contexts that type uses.
  virtual async::Task<types::ReflectionContext> scope(const types::ReflectionContext& context,
                                                      types::ReflectionType reflection_type);

  // A new context with `context`'s id, result and type, a new metadata map with "focus_areas" set
  // to `focus_areas` as given, and the sub-contexts the names select ("tool", "knowledge",
  // "memory", "agent", "goal"; exact, case-sensitive). Other names are passed over.
  virtual async::Task<types::ReflectionContext> filter_focus(
      const types::ReflectionContext& context, std::vector<std::string> focus_areas);
};

}  // namespace korvel::runtime::reflection::context
