// What the host/errors.hpp example leaves to the reader.
#pragma once

void parse_settings();
