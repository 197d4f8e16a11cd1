// Names the memory headers' examples leave to the reader: a record, its vector, the backend and
// the repositories over it. `backend` is also a korvel namespace, so it lives in `example`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/host/timestamp.hpp>
#include <korvel/host/value.hpp>
#include <korvel/memory/backend/contract.hpp>
#include <korvel/memory/record.hpp>
#include <korvel/memory/repositories.hpp>

inline korvel::memory::MemoryRecord record;
inline std::vector<double> vector;
inline korvel::host::Timestamp created;
inline korvel::host::Timestamp stored;
inline std::shared_ptr<korvel::memory::MemoryReadRepository> reads;
inline std::shared_ptr<korvel::memory::MemoryWriteRepository> writes;
void retry();

namespace example {
inline std::shared_ptr<korvel::memory::backend::MemoryBackend> backend;
void log(const korvel::Value& value);
}  // namespace example
