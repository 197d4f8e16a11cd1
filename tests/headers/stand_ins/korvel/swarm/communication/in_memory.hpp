// What the swarm/communication/in_memory.hpp example leaves to the reader.
#pragma once

#include "../../../communication_names.hpp"
