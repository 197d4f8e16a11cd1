// The process's own memory figures, for benchmarks that report memory per unit of work.
//
//   reset_peak_resident();
//   const long before = status_bytes("VmRSS");
//   run_the_work();
//   const long peak_growth = status_bytes("VmHWM") - before;
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace korvel::bench {

// A field of /proc/self/status in bytes: "VmRSS" (resident now) or "VmHWM" (the peak).
inline long status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Makes the peak resident size start again from the current one.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace korvel::bench
