// Registries under churn: filling one with n names, then removing them in registration order,
// the pattern of a host that unloads its plugins. Both phases should grow linearly with n.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/core/registry.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"

namespace {

std::vector<std::string> names(std::int64_t n) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back("name-" + std::to_string(i));
  return out;
}

void BM_RegistryFillAndDrain(benchmark::State& state) {
  const auto keys = names(state.range(0));
  for (auto _ : state) {
    korvel::core::Registry<int> registry;
    for (const auto& key : keys) registry.register_(key, 1);
    for (const auto& key : keys) registry.unregister(key);
    benchmark::DoNotOptimize(registry.list());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegistryFillAndDrain)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void BM_ModelCatalogueFillAndDrain(benchmark::State& state) {
  using korvel::runtime::model::contracts::ModelInfo;
  const auto keys = names(state.range(0));
  for (auto _ : state) {
    korvel::runtime::model::metadata::ModelMetadataRegistry catalogue;
    for (const auto& key : keys) {
      catalogue.register_(std::make_shared<ModelInfo>(ModelInfo{.name = key, .provider = "p"}));
    }
    for (const auto& key : keys) catalogue.unregister("p", key);
    benchmark::DoNotOptimize(catalogue.list_providers());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ModelCatalogueFillAndDrain)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace
