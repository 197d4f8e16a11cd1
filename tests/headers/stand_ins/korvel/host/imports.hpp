// What the host/imports.hpp example leaves to the reader: a backend class of a plugin and the
// factory type its subsystem asks for.
#pragma once

#include <functional>
#include <memory>

#include "korvel/host/value.hpp"

struct BackendArgs {
  korvel::Value options;
};
class DiskBackend {
 public:
  explicit DiskBackend(const BackendArgs& args);
};
using BackendFactory = std::function<std::shared_ptr<DiskBackend>(const BackendArgs&)>;
inline std::shared_ptr<DiskBackend> backend;
inline BackendArgs args;
