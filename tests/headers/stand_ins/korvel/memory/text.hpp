// What the memory/text.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "../../retrieval_names.hpp"

inline std::vector<double> query, stored;
inline double stored_norm = 1.0;
