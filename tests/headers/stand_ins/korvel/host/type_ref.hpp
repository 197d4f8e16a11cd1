// What the host/type_ref.hpp example leaves to the reader.
#pragma once

#include <memory>

class Engine {};
struct Provider {
  virtual ~Provider() = default;
};
inline std::shared_ptr<Provider> provider;
