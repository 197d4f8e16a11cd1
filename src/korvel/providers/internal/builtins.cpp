#include "korvel/providers/internal/builtins.hpp"

namespace korvel::providers::internal {

void register_builtin_providers(ProviderRegistry& /*registry*/) {}

}  // namespace korvel::providers::internal
