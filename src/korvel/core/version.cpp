#include "korvel/core/version.hpp"

namespace korvel {

namespace {

#ifdef KORVEL_VERSION
constexpr std::string_view kCompiledVersion = KORVEL_VERSION;
#else
constexpr std::string_view kCompiledVersion;
#endif

}  // namespace

std::string_view version() noexcept {
  return kCompiledVersion.empty() ? std::string_view("0.0.0+unknown") : kCompiledVersion;
}

}  // namespace korvel
