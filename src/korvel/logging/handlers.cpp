#include "korvel/logging/handlers.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "korvel/host/path_status.hpp"

namespace korvel::logging {

void LogHandler::handle(const LogRecord& record) {
  if (static_cast<int>(record.level) < level_.load()) return;
  std::lock_guard lock(mutex_);
  emit(record);
}

StreamHandler::StreamHandler(std::shared_ptr<std::ostream> stream, Level level)
    : LogHandler(level), lines_(stream ? std::move(stream) : standard_output()) {}

void StreamHandler::emit(const LogRecord& record) { lines_.write(record.message); }

FileHandler::FileHandler(const std::string& path, Level level)
    : LogHandler(level), path_(path), file_(path), failures_("the log file '" + path + "'") {}

void FileHandler::emit(const LogRecord& record) {
  if (const int error = file_.append_line(record.message)) {
    failures_.failed(std::generic_category().message(error));
  } else {
    failures_.succeeded();
  }
}

std::shared_ptr<FileHandler> create_file_handler(const std::string& file_path,
                                                 std::string_view level) {
  const std::filesystem::path folder = std::filesystem::path(file_path).parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) host::raise_path_error("cannot create log folder", folder, error);
  return std::make_shared<FileHandler>(file_path, resolve_level(level));
}

std::shared_ptr<StreamHandler> create_stream_handler(std::string_view level,
                                                     std::shared_ptr<std::ostream> stream) {
  return std::make_shared<StreamHandler>(std::move(stream), resolve_level(level));
}

std::shared_ptr<std::ostream> standard_output() {
  static const std::shared_ptr<std::ostream> kStdout(&std::cout, [](std::ostream*) {});
  return kStdout;
}

}  // namespace korvel::logging
