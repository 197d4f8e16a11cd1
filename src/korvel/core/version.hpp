// The library's version text.
//
//   std::cout << "korvel " << korvel::version() << "\n";  // e.g. "korvel 0.1.0"
#pragma once

#include <string_view>

namespace korvel {

// The project version compiled into the library, or "0.0.0+unknown" when the build set none.
std::string_view version() noexcept;

}  // namespace korvel
