// Throughput of the JSON writer, the JSON reader and the display form on a document of 20,000
// small records (ids, text with a non-ASCII letter, random floats, a tag list, a nested map), the
// cost of one random id, and `Value`'s map: finding a present key, building a small map, and
// `{name}` filling over a wide map; `OrderedMap`'s find and build beside the same floors (no goal:
// they show what its layout costs); reading a map of 160,000 keys, ordinary ones and ones picked
// by their std::hash to share its low bits.
// Copies of the document, of a list of small maps and of one map of 8 to 5,000 keys; json_dumps,
// repr and `==` on one small value.
// Goals: BM_ValueMapCopy/5000 at most 1.2x BM_ValueMapEntriesCopyFloor/5000 (the map's index is
// copied, not rebuilt); BM_ValueEqualSmall at most 1.5x BM_NlohmannEqualSmallFloor; BM_Uuid4 under
// 60 ns; BM_ValueMapFind/200000 at most 100 ns (BM_HashMapFindFloor: the standard hash map on the
// same keys) and BM_ValueMapFind/8 at most 1.2x BM_SmallPairScanFloor (the same 8 keys in a plain
// vector of pairs); BM_ValueMapBuild/16 at most 1.5x BM_PairVectorBuildFloor/16;
// BM_FormatNamedWide/160000 under 0.5 s (linear in the fields, not quadratic);
// BM_JsonLoadsWideObject/picked_by_hash:1 at most 1.5x BM_JsonLoadsWideObject/picked_by_hash:0
// (linear whoever picks the keys).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/host/format_named.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/ordered_map.hpp"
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

// A JSON map of 160,000 keys "k<i>": the first ones, or the first that share the low 20 bits of
// their std::hash with 1 key in 256, as an outsider can pick them by a hash anyone can compute.
std::string wide_object_text(bool picked_by_hash) {
  std::string text = "{";
  std::size_t count = 0;
  for (unsigned long i = 0; count < 160'000; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (picked_by_hash && (std::hash<std::string_view>{}(key)&0xFFFFF) >= 0x1000) continue;
    text += (count++ > 0 ? ",\"" : "\"") + key + "\":1";
  }
  return text + "}";
}

void BM_JsonLoadsWideObject(benchmark::State& state) {
  const std::string text = wide_object_text(state.range(0) != 0);
  for (auto _ : state) {
    Value doc = korvel::host::json_loads(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_JsonLoadsWideObject)
    ->ArgName("picked_by_hash")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_Repr(benchmark::State& state) {
  measure_writer(state, [](const Value& doc) { return korvel::host::repr(doc); });
}
BENCHMARK(BM_Repr)->Unit(benchmark::kMillisecond);

// Copying a value: the document, a list of 1,000 two-key maps, and one map of `range(0)` keys
// beside a copy of its entries alone (BM_ValueMapEntriesCopyFloor: the map without the walk).
void BM_ValueCopyDocument(benchmark::State& state) {
  const Value& doc = document();
  for (auto _ : state) {
    Value copy = doc;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueCopyDocument)->Unit(benchmark::kMillisecond);

void BM_ValueCopySmallMaps(benchmark::State& state) {
  Value list = Value::array();
  for (int i = 0; i < 1000; ++i) list.push_back(Value{{"id", i}, {"name", "item"}});
  for (auto _ : state) {
    Value copy = list;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueCopySmallMaps)->Unit(benchmark::kMicrosecond);

Value wide_map(std::size_t keys) {
  Value map = Value::object();
  for (std::size_t i = 0; i < keys; ++i) map["field_" + std::to_string(i)] = static_cast<int>(i);
  return map;
}

void BM_ValueMapCopy(benchmark::State& state) {
  const Value map = wide_map(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Value copy = map;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueMapCopy)->Arg(8)->Arg(64)->Arg(5000);

void BM_ValueMapEntriesCopyFloor(benchmark::State& state) {
  const Value map = wide_map(static_cast<std::size_t>(state.range(0)));
  const auto& entries = map.get_ref<const Value::object_t&>();
  for (auto _ : state) {
    Value::object_t copy = entries;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueMapEntriesCopyFloor)->Arg(5000);

// Many small values, one call each: what a writer or a comparison costs beside the value's own
// size (a message's fields, a tool call's arguments).
const Value& small_value() {
  static const Value value = {{"role", "user"}, {"id", 7}, {"tags", {"a", "b"}}};
  return value;
}

void BM_JsonDumpsSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvel::host::json_dumps(small_value()));
}
BENCHMARK(BM_JsonDumpsSmall);

void BM_ReprSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvel::host::repr(small_value()));
}
BENCHMARK(BM_ReprSmall);

// `==` on two equal small values, beside nlohmann's own `==` on the same value in its
// insertion-ordered form (BM_NlohmannEqualSmallFloor).
void BM_ValueEqualSmall(benchmark::State& state) {
  const Value a = small_value();
  const Value b = small_value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(a == b);
  }
}
BENCHMARK(BM_ValueEqualSmall);

void BM_NlohmannEqualSmallFloor(benchmark::State& state) {
  const auto a = nlohmann::ordered_json::parse(small_value().dump());
  const auto b = a;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(a == b);
  }
}
BENCHMARK(BM_NlohmannEqualSmallFloor);

void BM_Uuid4(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = korvel::host::uuid4();
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Uuid4);

std::vector<std::string> text_keys(std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back("field_" + std::to_string(i));
  return keys;
}

// The keys of `keys` in a fixed shuffled order, so that lookups do not walk the map in order.
std::vector<std::string> probe_order(std::vector<std::string> keys) {
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  return keys;
}

void BM_ValueMapFind(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  Value map = Value::object();
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i);
  const auto probes = probe_order(keys);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::host::find_key(map, probes[next]));
    if (++next == probes.size()) next = 0;
  }
}
BENCHMARK(BM_ValueMapFind)->Arg(8)->Arg(200'000);

// The standard hash map on the same keys and probes: what a look-up in a map too large for the
// caches costs on this machine.
void BM_HashMapFindFloor(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, int> map;
  for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int>(i));
  const auto probes = probe_order(keys);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(probes[next]));
    if (++next == probes.size()) next = 0;
  }
}
BENCHMARK(BM_HashMapFindFloor)->Arg(200'000);

void BM_SmallPairScanFloor(benchmark::State& state) {
  const auto keys = text_keys(8);
  std::vector<std::pair<std::string, int>> pairs;
  for (std::size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(keys[i], static_cast<int>(i));
  const auto probes = probe_order(keys);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& key = probes[next];
    benchmark::DoNotOptimize(std::find_if(pairs.begin(), pairs.end(),
                                          [&key](const auto& pair) { return pair.first == key; }));
    if (++next == probes.size()) next = 0;
  }
}
BENCHMARK(BM_SmallPairScanFloor);

void BM_ValueMapBuild(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Value map = Value::object();
    for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i);
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_ValueMapBuild)->Arg(16);

void BM_PairVectorBuildFloor(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::pair<std::string, int>> pairs;
    for (std::size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(keys[i], static_cast<int>(i));
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_PairVectorBuildFloor)->Arg(16);

void BM_OrderedMapFind(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  korvel::OrderedMap<std::string, int> map;
  for (std::size_t i = 0; i < keys.size(); ++i) map.insert_or_assign(keys[i], static_cast<int>(i));
  const auto probes = probe_order(keys);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(probes[next]));
    if (++next == probes.size()) next = 0;
  }
}
BENCHMARK(BM_OrderedMapFind)->Arg(8)->Arg(200'000);

void BM_OrderedMapBuild(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    korvel::OrderedMap<std::string, int> map;
    for (std::size_t i = 0; i < keys.size(); ++i)
      map.insert_or_assign(keys[i], static_cast<int>(i));
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_OrderedMapBuild)->Arg(16);

void BM_FormatNamedWide(benchmark::State& state) {
  const auto keys = text_keys(static_cast<std::size_t>(state.range(0)));
  Value values = Value::object();
  std::string tmpl;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    values[keys[i]] = static_cast<int>(i);
    tmpl += "{" + keys[i] + "} ";
  }
  for (auto _ : state) benchmark::DoNotOptimize(korvel::host::format_named(tmpl, values));
}
BENCHMARK(BM_FormatNamedWide)->Arg(160'000)->Unit(benchmark::kMillisecond);

}  // namespace
