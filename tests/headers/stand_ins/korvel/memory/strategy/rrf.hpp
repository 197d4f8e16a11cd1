// What the memory/strategy/rrf.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
