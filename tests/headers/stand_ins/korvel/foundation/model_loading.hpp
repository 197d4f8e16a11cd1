// What the foundation/model_loading.hpp example leaves to the reader: a model class and a check
// for its inference runtime.
#pragma once

#include <string>

class CrossEncoder {
 public:
  CrossEncoder(std::string name, std::string device);
};
bool runtime_installed();
inline std::string name = "ms-marco";
