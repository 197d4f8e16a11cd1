#include "korvel/host/path_status.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::host {

void raise_path_error(std::string_view what, const std::filesystem::path& path,
                      std::error_code error) {
  raise_path_error(what, path, error.message());
}

void raise_path_error(std::string_view what, const std::filesystem::path& path,
                      std::string_view reason) {
  throw OSError(fmt::format("{} {}: {}", what, path.string(), reason));
}

std::filesystem::file_status path_status(const std::filesystem::path& path, std::string_view what) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // The throwing form raises exactly when the status is unknown; a path naming nothing is known.
  if (!std::filesystem::status_known(status)) raise_path_error(what, path, error);
  return status;
}

}  // namespace korvel::host
