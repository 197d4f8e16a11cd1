// What the core/container/provider.hpp example leaves to the reader.
#pragma once

#include <memory>

struct Clock {};
std::shared_ptr<Clock> make_clock();
inline std::shared_ptr<Clock> fake_clock;
