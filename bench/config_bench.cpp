// Growth of the configuration and logging paths with the size of ordinary inputs: a YAML
// document of n distinct keys, a K-key map merged into K maps, a log field holding a map of n
// keys, the export of a configuration with n options, the plain dump of one with n providers
// and the notes on a setting holding n placeholders. Each should grow linearly (complexity O(n)).
// Beside them, one structured record appended to a log file (`logging.output: file`), against its
// floor: the bare append of a line of the same length to a file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "korvel/config/base.hpp"
#include "korvel/config/honesty.hpp"
#include "korvel/config/schema.hpp"
#include "korvel/config/yaml.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/logging/formatters.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/setup.hpp"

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

// The notes on a setting holding n distinct placeholders.
void BM_PlaceholderNotes(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "${SETTING_" + std::to_string(i) + "}";
  const Value raw = {{"app_name", text}};
  for (auto _ : state) benchmark::DoNotOptimize(config::unhonoured_notes(raw));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlaceholderNotes)->RangeMultiplier(2)->Range(4'000, 32'000)->Complexity(benchmark::oN);

// A log file of its own under the temporary folder, removed afterwards.
struct ScratchLog {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("korvel-bench-" + std::to_string(getpid()) + ".log");
  ~ScratchLog() { std::filesystem::remove(path); }
};

void BM_LogRecordToFile(benchmark::State& state) {
  ScratchLog log_file;
  korvel::logging::setup_logging(
      {.level = "INFO", .format = "json", .output = "file", .file_path = log_file.path.string()});
  const korvel::logging::Logger log("bench");
  for (auto _ : state) log.info("request_done", {{"status", 200}, {"latency_ms", 1.5}});
  auto& root = korvel::logging::root_logger();
  for (const auto& handler : root.handlers()) root.remove_handler(handler);
  state.counters["bytes_per_record"] = static_cast<double>(
      std::filesystem::file_size(log_file.path) / std::max<std::uint64_t>(state.iterations(), 1));
}
BENCHMARK(BM_LogRecordToFile);

// The floor: one write(2) of a line as long as a record above, appended to a file.
void BM_AppendLineFloor(benchmark::State& state) {
  ScratchLog log_file;
  const int fd = ::open(log_file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const std::string line(std::string(125, 'x') + "\n");
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
}
BENCHMARK(BM_AppendLineFloor);

}  // namespace
