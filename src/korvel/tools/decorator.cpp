#include "korvel/tools/decorator.hpp"

#include "korvel/host/unicode.hpp"

namespace korvel::tools {

async::Task<Value> FunctionTool::execute(Value arguments) {
  if (!invoker_) throw TypeError("this FunctionTool has no function to call");
  co_return co_await invoker_(std::move(arguments));
}

namespace internal {

std::string tool_description(const ToolOptions& options) {
  if (!options.description.empty()) return options.description;
  std::size_t start = 0;
  while (start <= options.doc.size()) {
    std::size_t end = options.doc.find('\n', start);
    if (end == std::string::npos) end = options.doc.size();
    std::string line =
        host::unicode::strip(std::string_view(options.doc).substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

void check_argument_names(const Value& arguments, const std::vector<Param>& params,
                          const std::string& tool) {
  if (arguments.is_null()) return;
  if (!arguments.is_object()) {
    throw TypeError(fmt::format("{}() arguments must be a map by name", tool));
  }
  for (const auto& [key, _] : arguments.items()) {
    bool known = false;
    for (const auto& param : params) known = known || param.name == key;
    if (!known)
      throw TypeError(fmt::format("{}() got an unexpected keyword argument '{}'", tool, key));
  }
}

const Value& argument_for(const Value& arguments, const Param& param, const std::string& tool) {
  if (arguments.is_object()) {
    if (auto it = arguments.find(param.name); it != arguments.end()) return *it;
  }
  if (param.default_) return *param.default_;
  throw TypeError(fmt::format("{}() missing a required argument: '{}'", tool, param.name));
}

}  // namespace internal

}  // namespace korvel::tools
