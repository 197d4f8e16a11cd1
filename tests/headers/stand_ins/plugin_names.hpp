// Names the plugin headers' examples leave to the reader: a plugin with one service, and the
// container it is applied to.
#pragma once

#include <memory>
#include <string>

#include <korvel/async/task.hpp>
#include <korvel/core/container/container.hpp>
#include <korvel/plugins/base.hpp>
#include <korvel/plugins/registration.hpp>

struct Forecaster {
  virtual ~Forecaster() = default;
};
struct OpenMeteoForecaster : Forecaster {};

class WeatherPlugin : public korvel::plugins::Plugin {
 public:
  std::string name() const override { return "weather_tools"; }
  std::string version() const override { return "1.4.0"; }
  korvel::async::Task<void> register_(
      std::shared_ptr<korvel::plugins::Registrar> registrar) override {
    registrar->service<Forecaster, OpenMeteoForecaster>();
    co_return;
  }
};

extern korvel::core::Container container;
