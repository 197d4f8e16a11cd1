// The library's error classes under one include.
//
// Host code that catches the library's failures includes this header instead of each area's:
// the root `KorvelError` and the errors of agents, configuration, memory, middleware, providers,
// speech and tools. The principal classes are `KorvelError`, `AgentError`, `AgentNotFoundError`,
// `ConfigError`, `ConfigValidationError`, `MemoryOperationError`, `MemoryStorageError`,
// `MiddlewareError`, `ProviderError`, `ProviderNotFoundError`, `ProviderRateLimitError`,
// `ProviderTimeoutError`, `SpeechProviderNotFoundError`, `ToolError` and `ToolNotFoundError`.
// The service container's errors live in "korvel/core/errors.hpp".
//
//   #include "korvel/errors/errors.hpp"
//   try {
//     call_provider();
//   } catch (const korvel::errors::ProviderError& e) {
//     std::string reason = e.what();
//   }
#pragma once

#include "korvel/errors/agent.hpp"       // IWYU pragma: export
#include "korvel/errors/base.hpp"        // IWYU pragma: export
#include "korvel/errors/config.hpp"      // IWYU pragma: export
#include "korvel/errors/memory.hpp"      // IWYU pragma: export
#include "korvel/errors/middleware.hpp"  // IWYU pragma: export
#include "korvel/errors/provider.hpp"    // IWYU pragma: export
#include "korvel/errors/speech.hpp"      // IWYU pragma: export
#include "korvel/errors/tool.hpp"        // IWYU pragma: export
