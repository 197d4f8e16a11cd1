// What the foundation/resilience/circuit_breaker.hpp example leaves to the reader.
#pragma once

void call();
