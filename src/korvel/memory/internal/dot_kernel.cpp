#include "korvel/memory/internal/dot_kernel.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEL_DOT_X86 1
#endif

namespace korvel::memory::internal {
namespace {

constexpr std::size_t LANES = 16;

// The lanes joined pairwise, then the tail from element `from` on, in index order.
inline double finish(const double (&l)[LANES], const double* a, const double* b, std::size_t from,
                     std::size_t n) noexcept {
  double sum = (((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]))) +
               (((l[8] + l[9]) + (l[10] + l[11])) + ((l[12] + l[13]) + (l[14] + l[15])));
  for (std::size_t i = from; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double dot_scalar(const double* a, const double* b, std::size_t n) noexcept {
  double l[LANES] = {};
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    for (std::size_t k = 0; k < LANES; ++k) l[k] += a[i + k] * b[i + k];
  }
  return finish(l, a, b, i, n);
}

#ifdef KORVEL_DOT_X86

double dot_sse2(const double* a, const double* b, std::size_t n) noexcept {
  // Register k holds lanes 2k and 2k + 1.
  __m128d s[8];
  for (auto& r : s) r = _mm_setzero_pd();
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    for (std::size_t k = 0; k < 8; ++k) {
      s[k] = _mm_add_pd(s[k], _mm_mul_pd(_mm_loadu_pd(a + i + 2 * k), _mm_loadu_pd(b + i + 2 * k)));
    }
  }
  alignas(16) double l[LANES];
  for (std::size_t k = 0; k < 8; ++k) _mm_store_pd(l + 2 * k, s[k]);
  return finish(l, a, b, i, n);
}

// The target attribute enables AVX2 alone (not FMA), so products and sums stay separate.
__attribute__((target("avx2"))) double dot_avx2(const double* a, const double* b,
                                                std::size_t n) noexcept {
  // Register k holds lanes 4k to 4k + 3.
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4)));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8)));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12)));
  }
  alignas(32) double l[LANES];
  _mm256_store_pd(l, s0);
  _mm256_store_pd(l + 4, s1);
  _mm256_store_pd(l + 8, s2);
  _mm256_store_pd(l + 12, s3);
  return finish(l, a, b, i, n);
}

__attribute__((target("avx2"))) void dot_rows_avx2(const double* query, const double* rows,
                                                   std::size_t count, std::size_t width,
                                                   double* out) noexcept {
  for (std::size_t r = 0; r < count; ++r) out[r] = dot_avx2(query, rows + r * width, width);
}

#endif

template <double (*Dot)(const double*, const double*, std::size_t) noexcept>
void dot_rows_with(const double* query, const double* rows, std::size_t count, std::size_t width,
                   double* out) noexcept {
  for (std::size_t r = 0; r < count; ++r) out[r] = Dot(query, rows + r * width, width);
}

struct Kernel {
  DotPath path;
  double (*dot)(const double*, const double*, std::size_t) noexcept;
  void (*rows)(const double*, const double*, std::size_t, std::size_t, double*) noexcept;
};

Kernel kernel_of(DotPath path) noexcept {
  switch (path) {
#ifdef KORVEL_DOT_X86
    case DotPath::AVX2:
      return {path, dot_avx2, dot_rows_avx2};
    case DotPath::SSE2:
      return {path, dot_sse2, dot_rows_with<dot_sse2>};
#endif
    default:
      return {DotPath::SCALAR, dot_scalar, dot_rows_with<dot_scalar>};
  }
}

const Kernel& chosen() noexcept {
  static const Kernel kernel = kernel_of(dot_path_available(DotPath::AVX2)   ? DotPath::AVX2
                                         : dot_path_available(DotPath::SSE2) ? DotPath::SSE2
                                                                             : DotPath::SCALAR);
  return kernel;
}

}  // namespace

bool dot_path_available(DotPath path) noexcept {
  switch (path) {
    case DotPath::SCALAR:
      return true;
#ifdef KORVEL_DOT_X86
    case DotPath::SSE2:
      return __builtin_cpu_supports("sse2");
    case DotPath::AVX2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

DotPath dot_path() noexcept { return chosen().path; }

double dot(const double* a, const double* b, std::size_t n) noexcept {
  return chosen().dot(a, b, n);
}

void dot_rows(const double* query, const double* rows, std::size_t count, std::size_t width,
              double* out) noexcept {
  chosen().rows(query, rows, count, width, out);
}

double dot_on(DotPath path, const double* a, const double* b, std::size_t n) noexcept {
  return kernel_of(path).dot(a, b, n);
}

void dot_rows_on(DotPath path, const double* query, const double* rows, std::size_t count,
                 std::size_t width, double* out) noexcept {
  kernel_of(path).rows(query, rows, count, width, out);
}

}  // namespace korvel::memory::internal
