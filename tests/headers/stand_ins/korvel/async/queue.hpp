// What the async/queue.hpp example leaves to the reader.
#pragma once

struct Chunk {};
extern Chunk chunk;
