// What the korvel.hpp example leaves to the reader: the host's own entry point.
#pragma once

#include "korvel/korvel.hpp"

korvel::async::Task<void> serve(korvel::Config config);
