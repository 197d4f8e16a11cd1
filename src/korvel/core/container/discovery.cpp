#include "korvel/core/container/discovery.hpp"

#include "korvel/core/container/container.hpp"
#include "korvel/host/imports.hpp"

namespace korvel::core {

std::optional<ScanResult> scan_package(const std::string& package_name) {
  try {
    host::import_module(package_name);
  } catch (const host::ImportError&) {
    return std::nullopt;
  }
  if (host::is_package(package_name)) {
    for (const auto& entry : host::walk_packages(package_name + ".")) {
      try {
        host::import_module(entry.name);
      } catch (const host::ImportError&) {
        // A module that cannot be imported holds no marks to read; the scan goes on.
      }
    }
  }
  return ScanResult{.services = get_all_services(),
                    .plugins = get_all_plugins(),
                    .middleware = get_all_middleware(),
                    .commands = get_all_commands(),
                    .event_handlers = get_event_handlers()};
}

void scan_and_register(Container& container, const std::vector<std::string>& package_names) {
  for (const auto& package_name : package_names) {
    std::optional<ScanResult> result = scan_package(package_name);
    if (!result) continue;
    for (const auto& [marked, record] : result->services) {
      if (container.custom_services().contains(std::string(record->service_type.name()))) {
        continue;
      }
      container.register_(record->service_type, record->implementation, record->lifetime);
    }
  }
}

}  // namespace korvel::core
