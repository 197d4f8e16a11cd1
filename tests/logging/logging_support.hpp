// Shared pieces of the logging tests: a scratch folder and a guard that puts the root logger
// back as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvel/host/ids.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::logging::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel-" + uuid4());
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// Restores the root logger's handlers and level when the test ends.
class RootLoggerGuard {
 public:
  RootLoggerGuard() : handlers_(root_logger().handlers()), level_(root_logger().level()) {}
  ~RootLoggerGuard() {
    for (const auto& handler : root_logger().handlers()) root_logger().remove_handler(handler);
    for (const auto& handler : handlers_) root_logger().add_handler(handler);
    root_logger().set_level(level_);
  }

 private:
  std::vector<std::shared_ptr<LogHandler>> handlers_;
  Level level_;
};

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvel::logging::testing
