// What the core/engine/plugin_registrar.hpp example leaves to the reader.
#pragma once

#include "korvel/core/engine/engine.hpp"

struct AuditLog {};
inline korvel::core::Engine engine;
