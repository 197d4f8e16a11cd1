// What the host/value_object.hpp example leaves to the reader: a map and two values to put in it.
#pragma once

#include "korvel/host/value.hpp"

inline korvel::Value map = korvel::Value::object();
inline korvel::Value id = "n-1";
inline korvel::Value now = 1735344000;
