// What the memory/contradiction.hpp example leaves to the reader.
#pragma once

void mark_disputed();
