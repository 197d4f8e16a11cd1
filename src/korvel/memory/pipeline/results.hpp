// The one answer shape of every memory operation.
//
// Every pipeline answers a `PipelineResult`, on success and on failure alike, and never raises an
// ordinary error instead. `data` holds the operation's payload: a record (store, update, archive,
// restore), a search page, a navigation window, a stored judgement, a report map, or nothing.
// `ok` and `fail` are the two ways pipelines build one; `failure_of` is the failure convention.
//
//   PipelineResult done = PipelineResult::ok(record, {{"version", record->version}});
//   done.record();                         // the very record object that was written
//   PipelineResult refused = PipelineResult::fail("memory_id is required", "ValueError");
//   PipelineResult caught = failure_of(error);   // what(), class name; no extras
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/feedback.hpp"
#include "korvel/memory/navigation.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::pipeline {

// A record a pipeline changed in place and answers: the caller's own object.
using RecordPtr = std::shared_ptr<MemoryRecord>;
using SearchPage = PaginatedResult<MemoryRecord>;
using ResultData =
    std::variant<std::monostate, RecordPtr, SearchPage, NavigationWindow, Feedback, Value>;

struct PipelineResult {
  bool success = false;
  ResultData data{};
  std::optional<std::string> error{};
  std::optional<std::string> error_code{};
  Value metadata = Value::object();  // the operation's named extras
  std::string trace_id{};

  // Success with `data` and the extras (a map; null counts as none) as `metadata`.
  static PipelineResult ok(ResultData data = {}, Value extras = Value::object());
  // Failure with `error`, `code` (empty text when not given) and the extras as `metadata`.
  static PipelineResult fail(std::string error, std::string code = "",
                             Value extras = Value::object());

  bool has_data() const noexcept { return !std::holds_alternative<std::monostate>(data); }
  // The payload of each kind, or null (an empty pointer) when `data` holds another kind.
  RecordPtr record() const;
  const SearchPage* page() const noexcept { return std::get_if<SearchPage>(&data); }
  const NavigationWindow* window() const noexcept { return std::get_if<NavigationWindow>(&data); }
  const Feedback* feedback() const noexcept { return std::get_if<Feedback>(&data); }
  const Value* report() const noexcept { return std::get_if<Value>(&data); }
};

// Field by field; records are compared by content, maps as dicts are (`value_equal`).
bool operator==(const PipelineResult& a, const PipelineResult& b);

// The failure convention of every pipeline: the error's message and the bare name of its most
// derived class, no extras. Cancellation is no `std::exception`: the overload below is for a
// CancelledError a part raised while nobody cancelled its caller, a failure like any other.
PipelineResult failure_of(const std::exception& error);
PipelineResult failure_of(const async::CancelledError& error);

}  // namespace korvel::memory::pipeline
