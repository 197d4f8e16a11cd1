#include "korvel/speech/vad.hpp"

#include <cmath>
#include <cstdint>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::speech {

EnergyVAD::EnergyVAD(double threshold) : threshold_(threshold) {
  if (!(threshold > 0.0 && threshold < 1.0)) {
    throw ValueError("threshold must be in (0.0, 1.0), got " + host::repr_float(threshold));
  }
}

bool EnergyVAD::is_speech(std::string_view frame) const {
  const std::size_t count = frame.size() / 2;
  if (count == 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  // Each square is at most 2^30, so the sum of any frame that fits in memory stays exact.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8)));
    sum += static_cast<std::int64_t>(sample) * sample;
  }
  const double level = std::sqrt(static_cast<double>(sum) / static_cast<double>(count)) / 32768.0;
  return level >= threshold_;
}

}  // namespace korvel::speech
