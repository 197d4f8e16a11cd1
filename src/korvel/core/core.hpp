// The core kernel in one include: the container and the package scanner, decorator metadata, the
// engine, the container errors, the lifecycle, application modules, the registry, scopes and the
// shared records.
//
//   #include "korvel/core/core.hpp"
//   korvel::core::Engine engine;
//   korvel::core::scan_and_register(engine.container(), {"acme.services"});
#pragma once

#include "korvel/core/container/container.hpp"  // IWYU pragma: export
#include "korvel/core/container/discovery.hpp"  // IWYU pragma: export
#include "korvel/core/decorators.hpp"           // IWYU pragma: export
#include "korvel/core/engine/engine.hpp"        // IWYU pragma: export
#include "korvel/core/errors.hpp"               // IWYU pragma: export
#include "korvel/core/lifecycle.hpp"            // IWYU pragma: export
#include "korvel/core/module.hpp"               // IWYU pragma: export
#include "korvel/core/registry.hpp"             // IWYU pragma: export
#include "korvel/core/scope.hpp"                // IWYU pragma: export
#include "korvel/core/types.hpp"                // IWYU pragma: export
