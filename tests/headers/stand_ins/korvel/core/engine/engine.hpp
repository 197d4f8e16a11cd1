// What the core/engine/engine.hpp example leaves to the reader.
#pragma once

#include "../../../plugin_names.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/core/module.hpp"
#include "korvel/host/value.hpp"

class BillingModule : public korvel::core::Module {
 public:
  std::string name() const override { return "billing"; }
  void register_(korvel::core::Container&) override {}
  void configure(const korvel::Value&) override {}
};
inline korvel::Value data;
