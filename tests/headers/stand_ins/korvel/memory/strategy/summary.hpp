// What the memory/strategy/summary.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
