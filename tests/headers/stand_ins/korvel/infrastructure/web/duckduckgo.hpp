// What the infrastructure/web/duckduckgo.hpp example leaves to the reader.
#pragma once

#include "korvel/host/value.hpp"

void show(const korvel::Value& title, const korvel::Value& url, const korvel::Value& snippet);
