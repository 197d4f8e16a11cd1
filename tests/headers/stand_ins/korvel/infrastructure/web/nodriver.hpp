// What the infrastructure/web/nodriver.hpp example leaves to the reader.
#pragma once

#include "korvel/host/value.hpp"

void use(const korvel::Value& title, const korvel::Value& text);
