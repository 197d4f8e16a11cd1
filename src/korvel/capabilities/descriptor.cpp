#include "korvel/capabilities/descriptor.hpp"

namespace korvel::capabilities {

void CapabilityDescriptor::disable() {
  disabled = true;
  updated_at = host::now_utc();
}

void CapabilityDescriptor::enable() {
  disabled = false;
  updated_at = host::now_utc();
}

}  // namespace korvel::capabilities
