// What the memory/strategy/hybrid.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
