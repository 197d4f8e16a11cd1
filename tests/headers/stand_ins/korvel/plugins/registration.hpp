// What the plugins/registration.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/events/base.hpp>

struct Forecaster {
  virtual ~Forecaster() = default;
};
struct OpenMeteoForecaster : Forecaster {};
inline korvel::events::EventHandlerPtr handler;
