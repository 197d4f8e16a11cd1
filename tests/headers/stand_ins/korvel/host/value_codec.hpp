// What the host/value_codec.hpp example leaves to the reader: the host's own type.
#pragma once

#include <string>

#include "korvel/host/value.hpp"

struct Money {
  long long cents = 0;
};
