// What the async/shield.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

struct Checkpoint {};
inline Checkpoint state;
korvel::async::Task<void> save_checkpoint(Checkpoint checkpoint);
