// What the plugins/secret_store.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string key_from_vault() { return "key"; }
inline void use(const std::string&) {}
