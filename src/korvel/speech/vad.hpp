// Voice activity detection: does one frame of raw audio hold speech?
//
// A frame is 16-bit signed little-endian samples with no header (any length; an odd trailing
// byte is ignored). `EnergyVAD` compares the frame's root-mean-square level, scaled to 0..1,
// with a fixed threshold; every frame is judged on its own.
//
//   EnergyVAD vad(0.02);
//   if (vad.is_speech(frame)) start_recording();
#pragma once

#include <string_view>

namespace korvel::speech {

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual bool is_speech(std::string_view frame) const = 0;
};

class EnergyVAD : public VoiceActivityDetector {
 public:
  // Raises ValueError "threshold must be in (0.0, 1.0), got <value>" unless 0 < threshold < 1.
  explicit EnergyVAD(double threshold = 0.01);

  // True when the frame's level is at least the threshold; an empty or one-byte frame is not
  // speech.
  bool is_speech(std::string_view frame) const override;

 private:
  double threshold_;
};

}  // namespace korvel::speech
