#include "korvel/plugins/base.hpp"

#include "korvel/plugins/context.hpp"

namespace korvel::plugins {

async::Task<void> Plugin::on_load(PluginContext /*context*/) { co_return; }

async::Task<void> Plugin::on_unload() { co_return; }

async::Task<void> Plugin::register_(std::shared_ptr<Registrar> /*registrar*/) { co_return; }

async::Task<bool> Plugin::health_check() { co_return true; }

}  // namespace korvel::plugins
