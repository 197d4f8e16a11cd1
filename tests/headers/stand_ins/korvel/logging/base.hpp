// What the logging/base.hpp example leaves to the reader. It is written for a build without a
// DEBUG macro, as most are: a consumer's -DDEBUG would rewrite `Level::DEBUG`.
#pragma once

#include <string>

#undef DEBUG

inline std::string id;
void store(const std::string& id);
inline korvel::Value plan_to_value(int plan) { return plan; }
inline int plan = 0;
