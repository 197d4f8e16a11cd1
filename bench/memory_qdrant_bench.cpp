// Qdrant memory backend: what each stored or read point costs on this side of the wire — its id,
// the payload written from a record and the record read back from the payload. Goal: at most 1.5x
// BM_JsonRoundTripFloor, the project's JSON writer and reader on the same 768 numbers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvel/host/json.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/qdrant/internal/payload.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"

namespace {

using korvel::memory::MemoryRecord;
using korvel::memory::backend::QdrantBackend;
namespace internal = korvel::memory::backend::internal;

MemoryRecord record_with(int dims) {
  const auto t0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);
  MemoryRecord r{.id = "m1",
                 .content = "The user prefers tea over coffee in the morning.",
                 .tenant = "acme",
                 .metadata = {{"source", "chat"}, {"turn", 12}},
                 .created_at = t0,
                 .updated_at = t0,
                 .tags = {"preference", "drink"},
                 .related_to = {"m0"},
                 .importance_score = 0.7};
  std::vector<double> v(static_cast<std::size_t>(dims));
  // Realistic embedding components: full-precision doubles, as a model gives them.
  for (int d = 0; d < dims; ++d) v[static_cast<std::size_t>(d)] = std::sin(d * 0.731 + 0.1) * 0.05;
  r.embedding = std::move(v);
  return r;
}

// Point id, payload write and payload read of one record.
void BM_QdrantPayload(benchmark::State& state) {
  const MemoryRecord record = record_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string id = QdrantBackend::point_id(record.tenant, record.id);
    korvel::Value payload = internal::to_payload(record);
    MemoryRecord back = internal::from_payload(std::move(payload));
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_QdrantPayload)->Arg(768);

// The embedding alone, as a list value written to JSON text and read back.
void BM_JsonRoundTripFloor(benchmark::State& state) {
  const MemoryRecord record = record_with(static_cast<int>(state.range(0)));
  const korvel::Value numbers(*record.embedding);
  for (auto _ : state) {
    std::string text = korvel::host::json_dumps(numbers);
    korvel::Value back = korvel::host::json_loads(text);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_JsonRoundTripFloor)->Arg(768);

}  // namespace
