// What the swarm/communication/protocols/base.hpp example leaves to the reader.
#pragma once

#include "../../../../communication_names.hpp"
