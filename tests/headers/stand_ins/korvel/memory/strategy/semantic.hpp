// What the memory/strategy/semantic.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
