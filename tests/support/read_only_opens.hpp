// The ways a test makes a SQLite file read-only to a store. The tests run as root, whom no file
// mode stops writing: by a read-only open (a URI), and by the immutable flag where the file system
// keeps it.
//
//   for (const auto& c : test_support::kReadOnlyOpens) {
//     SCOPED_TRACE(c.name);
//     if (!c.protect(path, true)) continue;  // not supported here
//     Store store(c.open_path(path));
//     ...
//     c.protect(path, false);
//   }
#pragma once

#include <cstdlib>
#include <string>

namespace korvel::test_support {

struct ReadOnlyOpen {
  const char* name;
  // The path a store opens the file `path` by.
  std::string (*open_path)(const std::string& path);
  // Makes `path` read-only (`on`) or writable again; false when not supported here.
  bool (*protect)(const std::string& path, bool on);
};

inline const ReadOnlyOpen kReadOnlyOpens[] = {
    {"opened read-only", [](const std::string& path) { return "file:" + path + "?mode=ro"; },
     [](const std::string&, bool) { return true; }},
    {"immutable file", [](const std::string& path) { return path; },
     [](const std::string& path, bool on) {
       const std::string flag = on ? "+i" : "-i";
       return std::system(("chattr " + flag + " '" + path + "' 2>/dev/null").c_str()) == 0;
     }},
};

}  // namespace korvel::test_support
