// What every browser launch needs from the system: the browser's program, found on PATH, and a
// new empty profile folder that goes with the launch.
//
//   auto program = find_program({"chromium", "google-chrome"});  // none when not installed
//   ProfileFolder profile("korvel-chromium");
//   spawn({*program, "--user-data-dir=" + profile.path()});
//   co_await profile.remove();
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web::internal {

// The path of the first of `names` that is an executable file in a folder of PATH; a name that
// holds "/" is taken as a path.
std::optional<std::string> find_program(std::initializer_list<std::string_view> names);

// A new, empty, private folder under the system's temporary folder, removed with everything in
// it when the object goes (or earlier, off the loop thread, with remove()).
class ProfileFolder {
 public:
  // Raises RuntimeError when the folder cannot be made.
  explicit ProfileFolder(std::string_view prefix);
  ~ProfileFolder();
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;

  const std::string& path() const noexcept { return path_; }
  async::Task<void> remove();

 private:
  std::string path_;
};

}  // namespace korvel::infrastructure::web::internal
