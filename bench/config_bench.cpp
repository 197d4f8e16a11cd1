// Growth of the configuration and logging paths with the size of ordinary inputs: a YAML
// document of n distinct keys, a K-key map merged into K maps, a log field holding a map of n
// keys, the export of a configuration with n options and the plain dump of one with n
// providers. Each should grow linearly (complexity O(n)).
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <string>

#include "korvel/config/base.hpp"
#include "korvel/config/schema.hpp"
#include "korvel/config/yaml.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/logging/formatters.hpp"

namespace {

using korvel::host::Value;
namespace config = korvel::config;

std::string key(std::int64_t i) { return "key_" + std::to_string(i); }

void BM_YamlDistinctKeys(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    text += key(i) + ": " + std::to_string(i) + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(config::yaml_loads(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_YamlDistinctKeys)->RangeMultiplier(2)->Range(5'000, 40'000)->Complexity(benchmark::oN);

// K maps, each merging the same K-key map: the document as built holds K * K entries.
void BM_YamlMergeKeys(benchmark::State& state) {
  std::string text = "base: &base {";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += (i ? ", " : "") + key(i) + ": 1";
  text += "}\n";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    text += "m" + std::to_string(i) + ": {<<: *base}\n";
  for (auto _ : state) benchmark::DoNotOptimize(config::yaml_loads(text));
  state.SetComplexityN(state.range(0) * state.range(0));
}
BENCHMARK(BM_YamlMergeKeys)->RangeMultiplier(2)->Range(64, 512)->Complexity(benchmark::oN);

void BM_LogFieldHoldingAMap(benchmark::State& state) {
  korvel::logging::configure_json_logging(
      "INFO", std::nullopt,
      {.stream = std::make_shared<std::ostream>(nullptr)});  // lines are rendered, then dropped
  Value map = Value::object();
  for (std::int64_t i = 0; i < state.range(0); ++i) map[key(i)] = i;
  for (auto _ : state) {
    korvel::logging::Logger("bench").info("loaded", {{"entries", map}});
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LogFieldHoldingAMap)
    ->RangeMultiplier(2)
    ->Range(5'000, 40'000)
    ->Complexity(benchmark::oN);

void BM_ConfigToDictWithOptions(benchmark::State& state) {
  config::Config settings;
  for (std::int64_t i = 0; i < state.range(0); ++i) settings.memory.options[key(i)] = i;
  for (auto _ : state) benchmark::DoNotOptimize(config::config_to_dict(settings));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConfigToDictWithOptions)
    ->RangeMultiplier(2)
    ->Range(5'000, 40'000)
    ->Complexity(benchmark::oN);

void BM_ToValueWithProviders(benchmark::State& state) {
  config::Config settings;
  for (std::int64_t i = 0; i < state.range(0); ++i) settings.providers[key(i)] = {};
  for (auto _ : state) benchmark::DoNotOptimize(korvel::host::to_value(settings));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToValueWithProviders)
    ->RangeMultiplier(2)
    ->Range(5'000, 40'000)
    ->Complexity(benchmark::oN);

}  // namespace
