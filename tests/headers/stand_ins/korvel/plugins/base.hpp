// What the plugins/base.hpp example leaves to the reader.
#pragma once

#include <korvel/plugins/registration.hpp>

struct Forecaster {
  virtual ~Forecaster() = default;
};
struct OpenMeteoForecaster : Forecaster {};
