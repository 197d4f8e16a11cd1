// The document loaders in one include: the contract, the registry and every built-in loader.
//
//   #include "korvel/runtime/knowledge/loaders/loaders.hpp"
//   using namespace korvel::runtime::knowledge::loaders;
//   auto doc = co_await default_loader_registry().load_spec(Value{{"path", "notes.md"}});
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"         // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/docx_loader.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/html.hpp"         // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/json_loader.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/pdf.hpp"          // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/registry.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/text.hpp"         // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/web.hpp"          // IWYU pragma: export
#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"  // IWYU pragma: export
