// Function tools: a plain or asynchronous typed function made into a `Tool` in one step.
//
// Parameter types come from the function by template deduction; their names and defaults are
// given beside it with `param`, and the tool's name and documentation text with `ToolOptions`.
// The description is the explicit one, else the first non-blank line of `doc`. The input
// schema is derived once, when the tool is made (schema.hpp), so an unusable signature or a
// missing description raises ToolSchemaError there. A call binds the argument map to the
// parameters by name: an unknown or missing argument, or one of the wrong kind, is a TypeError
// before the body runs; an absent argument takes its declared default.
//
//   auto add = make_tool([](int a, int b) { return a + b; },
//                        {.name = "add", .doc = "Adds two integers.\n\nMore text."},
//                        {param("a"), param("b", {.default_ = 3})});
//   co_await add->execute(Value{{"a", 2}});   // 5
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/schema.hpp"

namespace korvel::tools {

// Name, documentation and `required` flag of a function tool. An empty text counts as not given.
struct ToolOptions {
  std::string name{};
  // Wins over `doc`.
  std::string description{};
  // The function's documentation text; its first non-blank line describes the tool.
  std::string doc{};
  bool required = false;
};

// The name and optional default of one parameter.
struct ParamOptions {
  // Absent: the argument is required. A null Value is a default of none.
  std::optional<Value> default_{};
};
struct Param {
  std::string name{};
  std::optional<Value> default_{};
};
inline Param param(std::string name, ParamOptions options = {}) {
  return {.name = std::move(name), .default_ = std::move(options.default_)};
}

// A tool that runs one function. Holds no per-call state, so copies and concurrent calls are
// fine. A default-built FunctionTool has empty texts and schema and fails every call.
class FunctionTool : public Tool {
 public:
  // Binds the argument map and runs the function.
  using Invoker = std::function<async::Task<Value>(Value arguments)>;

  FunctionTool() = default;
  FunctionTool(std::string name, std::string description, Value input_schema, bool required,
               Invoker invoker)
      : name_(std::move(name)),
        description_(std::move(description)),
        input_schema_(std::move(input_schema)),
        required_(required),
        invoker_(std::move(invoker)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  Value input_schema() const override { return input_schema_; }
  bool required() const override { return required_; }
  // The tool name followed by "_FunctionTool".
  std::string class_name() const { return name_ + "_FunctionTool"; }

  // The function's result as a Value. Raises TypeError without a function; the function's own
  // errors pass through.
  async::Task<Value> execute(Value arguments) override;

 private:
  std::string name_{};
  std::string description_{};
  Value input_schema_ = Value::object();
  bool required_ = false;
  Invoker invoker_{};
};

namespace internal {

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<async::Task<T>> : std::true_type {
  using value_type = T;
};

template <class F>
struct function_signature : function_signature<decltype(std::function{std::declval<F>()})> {};
template <class R, class... A>
struct function_signature<std::function<R(A...)>> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};

// The description a tool gets: `description`, else the first non-blank line of `doc`.
std::string tool_description(const ToolOptions& options);

// Raises TypeError for argument names not among `params`.
void check_argument_names(const Value& arguments, const std::vector<Param>& params,
                          const std::string& tool);

// The argument for `param`: given, else its default; TypeError when neither.
const Value& argument_for(const Value& arguments, const Param& param, const std::string& tool);

// Whether a Value converts to `T` (the types a schema accepts, with known element types).
template <class T>
constexpr bool bindable() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string> || std::is_arithmetic_v<U> ||
                std::is_same_v<U, Value>) {
    return true;
  } else if constexpr (tools::internal::is_vector<U>::value ||
                       tools::internal::is_optional<U>::value) {
    return bindable<typename U::value_type>();
  } else if constexpr (tools::internal::is_text_map<U>::value) {
    return bindable<typename U::mapped_type>();
  } else {
    return false;
  }
}

template <class T>
T bind_argument(const Value& arguments, const Param& param, const std::string& tool) {
  const Value& value = argument_for(arguments, param, tool);
  if constexpr (!bindable<T>()) {
    throw TypeError(
        fmt::format("{}() argument '{}': no conversion to its declared type", tool, param.name));
  } else {
    try {
      return host::from_value<T>(value);
    } catch (const host::Exception& e) {
      throw TypeError(fmt::format("{}() argument '{}': {}", tool, param.name, e.what()));
    }
  }
}

template <class R>
Value result_value(R&& result) {
  if constexpr (std::is_same_v<std::decay_t<R>, Value>) {
    return std::forward<R>(result);
  } else {
    return host::to_value(result);
  }
}

template <class Fn, class... A, std::size_t... I>
async::Task<Value> invoke_bound(Fn fn, std::shared_ptr<const std::vector<Param>> params,
                                std::string tool, Value arguments, std::tuple<A...>*,
                                std::index_sequence<I...>) {
  check_argument_names(arguments, *params, tool);
  // Braces: the arguments bind in declaration order, so the first bad one is reported.
  std::tuple<A...> bound{bind_argument<A>(arguments, (*params)[I], tool)...};
  using R = std::invoke_result_t<Fn&, A...>;
  if constexpr (is_task<R>::value) {
    using T = typename is_task<R>::value_type;
    if constexpr (std::is_void_v<T>) {
      co_await std::apply(fn, std::move(bound));
      co_return Value();
    } else {
      T result = co_await std::apply(fn, std::move(bound));
      co_return result_value(std::move(result));
    }
  } else if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::move(bound));
    co_return Value();
  } else {
    co_return result_value(std::apply(fn, std::move(bound)));
  }
}

}  // namespace internal

// Makes the tool of `fn`, whose parameters are named by `params` in declaration order. Raises
// ToolSchemaError for an empty name, a missing description (checked before the signature), a
// count of names that differs from the function's arity, or an unusable parameter type.
template <class Fn>
std::shared_ptr<FunctionTool> make_tool(Fn fn, ToolOptions options, std::vector<Param> params) {
  using Signature = internal::function_signature<Fn>;
  using Args = typename Signature::args;
  constexpr std::size_t arity = std::tuple_size_v<Args>;
  if (options.name.empty()) throw ToolSchemaError("a function tool needs a name (pass name=)");
  std::string description = internal::tool_description(options);
  if (description.empty()) {
    throw ToolSchemaError(fmt::format(
        "tool '{}': description required (add a docstring or pass description=)", options.name));
  }
  if (params.size() != arity) {
    throw ToolSchemaError(fmt::format("tool '{}': {} parameter names given for a function of {}",
                                      options.name, params.size(), arity));
  }
  std::vector<ParameterInfo> infos;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (infos.push_back({.name = params[I].name,
                      .type = describe_type<std::tuple_element_t<I, Args>>(),
                      .default_ = params[I].default_}),
     ...);
  }
  (std::make_index_sequence<arity>());
  Value schema = build_input_schema(infos);
  auto shared_params = std::make_shared<const std::vector<Param>>(std::move(params));
  FunctionTool::Invoker invoker = [fn = std::move(fn), shared_params,
                                   tool = options.name](Value arguments) {
    return internal::invoke_bound(fn, shared_params, tool, std::move(arguments),
                                  static_cast<Args*>(nullptr), std::make_index_sequence<arity>());
  };
  return std::make_shared<FunctionTool>(options.name, std::move(description), std::move(schema),
                                        options.required, std::move(invoker));
}

}  // namespace korvel::tools
