// What every browser launch needs from the system: the browser's program, found on PATH, and a
// new empty profile folder that goes with the launch.
//
//   auto program = find_program({"chromium", "google-chrome"});  // none when not installed
//   auto profile = co_await fresh_profile("korvel-chromium");
//   spawn({*program, "--user-data-dir=" + profile->path()});
//   co_await profile->remove();
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web::internal {

// The path of the first of `names` that is an executable file in a folder of PATH; a name that
// holds "/" is taken as a path.
std::optional<std::string> find_program(std::initializer_list<std::string_view> names);

// This process's environment with `name` set to `value`, for a browser's own settings.
std::map<std::string, std::string> environment_with(const std::string& name, std::string value);

// A new, empty, private folder under the system's temporary folder, removed with everything in
// it when the object goes (or earlier, off the loop thread, with remove()). The object holds a lock
// on a file in it until then, so a folder left by a process that was killed can be told from one
// in use: the lock goes with its holder, however that ends.
class ProfileFolder {
 public:
  // Raises RuntimeError when the folder cannot be made.
  explicit ProfileFolder(std::string_view prefix);
  // Removes this user's folders of `prefix` whose lock nobody holds. Blocking.
  static void remove_abandoned(std::string_view prefix) noexcept;
  ~ProfileFolder();
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;

  const std::string& path() const noexcept { return path_; }
  async::Task<void> remove();

 private:
  std::string path_;
  int lock_ = -1;
};

// A new profile folder of `prefix`, after the folders that killed programs left behind (their
// browsers went with them) are removed, off the loop thread.
async::Task<std::unique_ptr<ProfileFolder>> fresh_profile(std::string prefix);

}  // namespace korvel::infrastructure::web::internal
