// Reading settings and metadata numbers as int() and float() read them, refusing what cannot
// stand for a bound: a non-finite float, or an integer beyond 64 bits, is a ValueError.
#pragma once

#include <cstdint>

#include "korvel/host/value.hpp"

namespace korvel::swarm::internal {

// As int(): TypeError for null, lists and maps; ValueError for other text, NaN, infinities and
// magnitudes beyond int64.
std::int64_t read_int(const Value& value);
// As float(), finite only: TypeError for null, lists and maps; ValueError for other text and for
// NaN or infinities.
double read_finite_float(const Value& value);

}  // namespace korvel::swarm::internal
