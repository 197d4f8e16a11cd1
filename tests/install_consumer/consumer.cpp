// Uses a few public names of an installed korvel; prints its version, a JSON text and whether
// OpenTelemetry export is built in, as the installed headers say.
#include "korvel/observability/exporters/exporters.hpp"

#include <iostream>

#include "korvel/host/json.hpp"
#include "korvel/korvel.hpp"

int main() {
  korvel::Registry<int> registry;
  registry.register_("answer", 42);
  std::cout << "korvel " << korvel::version() << " "
            << korvel::json_dumps(korvel::json_loads(R"({"answer": 42})")) << "\n"
            << "otel available: " << std::boolalpha
            << korvel::observability::exporters::OTEL_AVAILABLE << "\n";
  return registry.contains("answer") ? 0 : 1;
}
