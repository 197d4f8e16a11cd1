// What the interfaces/infrastructure/search_engine.hpp example leaves to the reader.
#pragma once

#include "korvel/interfaces/infrastructure/search_engine.hpp"

extern korvel::interfaces::infrastructure::SearchEngine& engine;
