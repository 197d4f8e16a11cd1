// The text of a DOCX archive's body: paragraphs joined by line feeds.
#pragma once

#include <string>

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

// Raises ValueError for bytes that are no readable DOCX document or exceed the caps of `options`.
std::string docx_text(const std::string& bytes, const LoaderOptions& options);

}  // namespace korvel::runtime::knowledge::loaders::internal
