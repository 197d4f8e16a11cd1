// Shared pieces of the configuration tests: a scratch folder for configuration files and a guard
// that isolates the process environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "korvel/host/ids.hpp"

extern char** environ;

namespace korvel::config::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel-" + uuid4());
  ScratchFolder() { std::filesystem::create_directories(path); }
  ~ScratchFolder() { std::filesystem::remove_all(path); }

  // Writes `text` to the file `name` in the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// Hides every KORVEL_-prefixed variable (any case) while it lives, lets a test set variables,
// and puts the environment back as it was.
class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    std::map<std::string, std::string> found;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable(*entry);
      const std::string name = variable.substr(0, variable.find('='));
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.starts_with("KORVEL_")) found[name] = variable.substr(name.size() + 1);
    }
    for (const auto& [name, value] : found) {
      saved_[name] = value;
      unsetenv(name.c_str());
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace korvel::config::testing
