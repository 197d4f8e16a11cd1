// The one dot-product kernel of the memory and knowledge vector helpers.
//
// Sixteen independent partial sums (element i goes to lane i mod 16), joined pairwise in a fixed
// order, then the elements past the last full group of sixteen added in index order. The lanes
// live in four AVX2 registers, eight SSE2 registers or sixteen scalars, whichever the processor
// offers (chosen once, at run time), and every product is rounded before it is added (no fused
// multiply-add), so each path gives the same bits on every machine.
//
//   double s = dot(a.data(), b.data(), a.size());
//   dot_rows(query.data(), matrix.data(), rows, width, scores.data());   // one per row
#pragma once

#include <cstddef>

namespace korvel::memory::internal {

enum class DotPath { SCALAR, SSE2, AVX2 };

// Whether this processor (and build) can run `path`.
bool dot_path_available(DotPath path) noexcept;
// The path `dot` and `dot_rows` take: the widest available.
DotPath dot_path() noexcept;

// The sum of a[i] * b[i] for i < n.
double dot(const double* a, const double* b, std::size_t n) noexcept;
// `dot(query, rows + r * width, width)` into out[r] for each r < count.
void dot_rows(const double* query, const double* rows, std::size_t count, std::size_t width,
              double* out) noexcept;

// The same on a given path, which must be available; for comparing the paths.
double dot_on(DotPath path, const double* a, const double* b, std::size_t n) noexcept;
void dot_rows_on(DotPath path, const double* query, const double* rows, std::size_t count,
                 std::size_t width, double* out) noexcept;

}  // namespace korvel::memory::internal
