// What the memory/selection.hpp example leaves to the reader.
#pragma once

#include <string>
#include <vector>

#include "../../retrieval_names.hpp"
#include "korvel/host/json.hpp"

inline std::string file_text;
inline std::vector<korvel::memory::RetrievalResult> hits;
