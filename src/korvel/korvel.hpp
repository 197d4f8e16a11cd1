// korvel's front door: the names a host application needs most, and the version.
//
//   #include "korvel/korvel.hpp"
//
//   korvel::LifecycleManager lifecycle;
//   korvel::Registry<korvel::Message> messages;
//   std::cout << "korvel " << korvel::version() << "\n";
//   try { ... } catch (const korvel::KorvelError& e) { ... }
//
// Each name is the very class of its defining package (korvel::Message is
// korvel::core::Message). More names join as their areas land.
#pragma once

#include "korvel/core/lifecycle.hpp"  // IWYU pragma: export
#include "korvel/core/registry.hpp"   // IWYU pragma: export
#include "korvel/core/types.hpp"      // IWYU pragma: export
#include "korvel/core/version.hpp"    // IWYU pragma: export
#include "korvel/errors/base.hpp"     // IWYU pragma: export

namespace korvel {
using core::LifecycleManager;
using core::LifecycleState;
using core::Message;
using core::Registry;
using core::ToolCall;
using core::ToolResult;
using errors::KorvelError;
}  // namespace korvel
