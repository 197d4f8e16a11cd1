#include "korvel/speech/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::speech {
namespace {

std::string frame_of(const std::vector<std::int16_t>& samples) {
  std::string frame;
  for (std::int16_t sample : samples) {
    const auto bits = static_cast<std::uint16_t>(sample);
    frame.push_back(static_cast<char>(bits & 0xFF));
    frame.push_back(static_cast<char>(bits >> 8));
  }
  return frame;
}

TEST(EnergyVAD, JudgesEachFrameByItsLevel) {
  struct Case {
    const char* name;
    double threshold;
    std::string frame;
    bool speech;
  };
  const std::vector<Case> cases = {
      {"empty", 0.01, "", false},
      {"one byte", 0.01, std::string("\xFF", 1), false},
      {"three bytes: the odd byte is ignored", 0.5, std::string("\x00\x80\x00", 3), true},
      {"three bytes, quiet sample", 0.5, std::string("\x01\x00\xFF", 3), false},
      {"silence", 0.001, frame_of(std::vector<std::int16_t>(160, 0)), false},
      {"full scale negative is level 1.0", 0.999, frame_of(std::vector<std::int16_t>(8, -32768)),
       true},
      {"exactly the threshold is speech", 0.5, frame_of({16384, -16384, 16384, -16384}), true},
      {"just under the threshold", 0.5, frame_of(std::vector<std::int16_t>(4, 16383)), false},
      {"0xFF 0x7F is +32767", 0.999, std::string("\xFF\x7F", 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnergyVAD(c.threshold).is_speech(c.frame), c.speech);
  }
}

TEST(EnergyVAD, RefusesThresholdsOutsideTheOpenUnitRange) {
  struct Case {
    double threshold;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {0.0, "0.0"}, {1.0, "1.0"}, {-0.1, "-0.1"}, {1.5, "1.5"}, {std::nan(""), "nan"}}) {
    SCOPED_TRACE(c.shown);
    try {
      EnergyVAD vad(c.threshold);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("threshold must be in (0.0, 1.0), got ") + c.shown);
    }
  }
  EXPECT_NO_THROW(EnergyVAD());
  EXPECT_NO_THROW(EnergyVAD(0.999));
}

}  // namespace
}  // namespace korvel::speech
