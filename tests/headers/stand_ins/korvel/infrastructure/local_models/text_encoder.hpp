// What the infrastructure/local_models/text_encoder.hpp example leaves to the reader.
#pragma once

#include "korvel/async/to_thread.hpp"
