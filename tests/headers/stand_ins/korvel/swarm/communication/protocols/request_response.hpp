// What the swarm/communication/protocols/request_response.hpp example leaves to the reader.
#pragma once

#include "../../../../communication_names.hpp"
