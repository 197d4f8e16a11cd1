// What the memory/candidate_rows.hpp example leaves to the reader: what is done with each view.
#pragma once

#include <korvel/memory/scoring.hpp>

#include "../../memory_names.hpp"

void score(const korvel::memory::Scorable& view);
