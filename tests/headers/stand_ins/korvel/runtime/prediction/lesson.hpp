// What the runtime/prediction/lesson.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/runtime/prediction/lesson.hpp>

namespace example {
extern const std::shared_ptr<korvel::runtime::prediction::LessonSink> sink;
extern const std::shared_ptr<korvel::runtime::prediction::ContradictionChecker> checker;
extern const std::vector<korvel::runtime::prediction::ViewRow> view_rows;
extern const std::vector<korvel::runtime::prediction::ViewRow> later_rows;
extern const korvel::Timestamp now;
void remember(const std::string& lesson_id);
}  // namespace example
