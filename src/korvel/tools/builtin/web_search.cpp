#include "korvel/tools/builtin/web_search.hpp"

#include <fmt/format.h>

#include <limits>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/web/duckduckgo.hpp"

namespace korvel::tools::builtin {

Value WebSearchTool::input_schema() const {
  return Value{
      {"type", "object"},
      {"properties", Value{{"query", Value{{"type", "string"}, {"description", "Search query"}}},
                           {"max_results", Value{{"type", "integer"}, {"default", 5}}}}},
      {"required", Value::array({"query"})}};
}

async::Task<Value> WebSearchTool::execute(Value arguments) {
  const auto query = arguments.is_object() ? arguments.find("query") : arguments.end();
  if (!arguments.is_object() || query == arguments.end()) {
    throw TypeError("web_search() missing a required argument: 'query'");
  }
  if (!query->is_string()) {
    throw TypeError(fmt::format("query must be a text, got {}", host::repr(*query)));
  }
  std::string text = query->get<std::string>();
  if (host::unicode::strip(text).empty()) throw ValueError("query must not be empty");
  int max_results = 5;
  if (const auto count = arguments.find("max_results"); count != arguments.end()) {
    if (!count->is_number_integer() || *count > std::numeric_limits<int>::max() ||
        *count < std::numeric_limits<int>::min()) {
      throw TypeError(fmt::format("max_results must be an integer, got {}", host::repr(*count)));
    }
    max_results = count->get<int>();
  }
  if (!search_backend_) {
    search_backend_ = std::make_shared<infrastructure::web::DuckDuckGoSearch>();
  }
  const auto backend = search_backend_;
  std::vector<Value> results = co_await backend->search(std::move(text), max_results);
  Value out = Value::array();
  for (auto& result : results) out.push_back(std::move(result));
  co_return out;
}

}  // namespace korvel::tools::builtin
