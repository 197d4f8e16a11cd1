// Throughput of the JSON writer, the JSON reader and the display form on a document of 20,000
// small records (ids, text with a non-ASCII letter, random floats, a tag list, a nested map), and
// the cost of one random id. Goal: BM_Uuid4 under 60 ns.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace {

using korvel::host::Value;

const Value& document() {
  static const Value doc = [] {
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> score(0.0, 100.0);
    Value items = Value::array();
    for (int i = 0; i < 20'000; ++i) {
      const std::string number = std::to_string(i);
      Value item = Value::object();
      item["id"] = i;
      item["name"] = "item " + number + " é";
      item["score"] = score(random);
      item["tags"] = Value::array({"a", "b", number});
      item["ok"] = i % 3 == 0;
      item["nested"] = Value{{"x", i * 1.5}, {"y", nullptr}};
      items.push_back(std::move(item));
    }
    return items;
  }();
  return doc;
}

// Runs `write` on the document per iteration; throughput counts the text written.
template <typename Write>
void measure_writer(benchmark::State& state, Write write) {
  const Value& doc = document();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(doc);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_JsonDumps(benchmark::State& state) {
  measure_writer(state, [](const Value& doc) { return korvel::host::json_dumps(doc); });
}
BENCHMARK(BM_JsonDumps)->Unit(benchmark::kMillisecond);

void BM_JsonLoads(benchmark::State& state) {
  const std::string text = korvel::host::json_dumps(document());
  for (auto _ : state) {
    Value doc = korvel::host::json_loads(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonLoads)->Unit(benchmark::kMillisecond);

void BM_Repr(benchmark::State& state) {
  measure_writer(state, [](const Value& doc) { return korvel::host::repr(doc); });
}
BENCHMARK(BM_Repr)->Unit(benchmark::kMillisecond);

void BM_Uuid4(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = korvel::host::uuid4();
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Uuid4);

}  // namespace
