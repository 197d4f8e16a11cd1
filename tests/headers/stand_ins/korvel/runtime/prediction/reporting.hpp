// What the runtime/prediction/reporting.hpp example leaves to the reader.
#pragma once

#include <vector>

#include <korvel/runtime/prediction/view.hpp>

namespace example {
extern const std::vector<korvel::runtime::prediction::ViewRow> view_rows;
}  // namespace example
