#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::utils {

double duration_ms(const host::Timestamp& start, const host::Timestamp& end) {
  return end.ms_since(start);
}

}  // namespace korvel::observability::utils
