#include "korvel/plugins/context.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::plugins {

std::string PluginContext::name() const {
  if (!manifest_) throw ValueError("the plugin context holds no manifest");
  return manifest_->name;
}

}  // namespace korvel::plugins
