#include "korvel/memory/pipeline/results.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::memory::pipeline {
namespace {

Value extras_map(Value extras) { return extras.is_null() ? Value::object() : std::move(extras); }

struct SameData {
  bool operator()(const RecordPtr& a, const RecordPtr& b) const {
    if (!a || !b) return a == b;
    return *a == *b;
  }
  bool operator()(const Value& a, const Value& b) const { return value_equal(a, b); }
  bool operator()(const Feedback& a, const Feedback& b) const {
    return a.id == b.id && a.result_id == b.result_id && a.type == b.type &&
           a.comment == b.comment && a.timestamp == b.timestamp && a.user_id == b.user_id &&
           value_equal(a.metadata, b.metadata);
  }
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a == b;
  }
};

}  // namespace

PipelineResult PipelineResult::ok(ResultData data, Value extras) {
  return {.success = true, .data = std::move(data), .metadata = extras_map(std::move(extras))};
}

PipelineResult PipelineResult::fail(std::string error, std::string code, Value extras) {
  return {.success = false,
          .error = std::move(error),
          .error_code = std::move(code),
          .metadata = extras_map(std::move(extras))};
}

RecordPtr PipelineResult::record() const {
  const RecordPtr* held = std::get_if<RecordPtr>(&data);
  return held ? *held : nullptr;
}

bool operator==(const PipelineResult& a, const PipelineResult& b) {
  if (a.success != b.success || a.data.index() != b.data.index() || a.error != b.error ||
      a.error_code != b.error_code || a.trace_id != b.trace_id ||
      !value_equal(a.metadata, b.metadata)) {
    return false;
  }
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          return SameData{}(left, std::get<T>(b.data));
        }
      },
      a.data);
}

PipelineResult failure_of(const std::exception& error) {
  return PipelineResult::fail(error.what(), host::class_name_of(error));
}

PipelineResult failure_of(const async::CancelledError& error) {
  return PipelineResult::fail(error.message(), std::string(error.class_name()));
}

}  // namespace korvel::memory::pipeline
