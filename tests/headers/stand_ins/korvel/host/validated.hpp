// What the host/validated.hpp example leaves to the reader: a nested validated record and the
// text to read.
#pragma once

#include <string>

#include "korvel/host/json.hpp"
#include "korvel/host/validated.hpp"

struct ProviderConfig {
  double timeout = 30.0;
  bool operator==(const ProviderConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProviderConfig, (), (timeout))

inline std::string text;
