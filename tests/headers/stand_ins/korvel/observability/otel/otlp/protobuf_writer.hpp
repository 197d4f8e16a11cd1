// What the observability/otel/otlp/protobuf_writer.hpp example leaves to the reader.
#pragma once

#include <cstdint>

inline std::uint64_t start_ns = 0;
