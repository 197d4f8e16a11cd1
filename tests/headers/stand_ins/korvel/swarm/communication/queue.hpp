// What the swarm/communication/queue.hpp example leaves to the reader.
#pragma once

#include "../../../communication_names.hpp"
