// Configuration files from outside: the loader reads the bytes as a YAML file (first byte even)
// or a JSON file (odd) and either returns a Config or raises one of its documented errors.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/config/loader.hpp"
#include "korvel/errors/config.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"

namespace {

// Warnings about the loaded map are formatted and written, to a stream that discards them.
void discard_log_output() {
  static const bool installed = [] {
    auto sink = std::make_shared<std::ostream>(nullptr);
    korvel::logging::root_logger().add_handler(
        korvel::logging::create_stream_handler("DEBUG", sink));
    return true;
  }();
  (void)installed;
}

std::filesystem::path scratch_file(const char* suffix) {
  return std::filesystem::temp_directory_path() /
         ("korvel_config_fuzz_" + std::to_string(::getpid()) + suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  discard_log_output();
  if (size == 0) return 0;
  const auto path = scratch_file(data[0] % 2 == 0 ? ".yaml" : ".json");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    korvel::config::ConfigLoader(path.string()).load();
  } catch (const korvel::errors::ConfigValidationError&) {
  } catch (const korvel::host::ValueError&) {
  } catch (const korvel::host::TypeError&) {
  }
  std::filesystem::remove(path);
  return 0;
}
