// A fresh directory for the database files of one test, removed with it.
#pragma once

#include <filesystem>
#include <string>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::knowledge {

class TempDir {
 public:
  TempDir() : dir_(std::filesystem::temp_directory_path() / ("korvel-knowledge-" + host::uuid4())) {
    std::filesystem::create_directories(dir_);
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace korvel::runtime::knowledge
