#include "korvel/runtime/prediction.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

namespace surface = korvel::runtime::prediction::exports;
namespace defining = korvel::runtime::prediction;

TEST(PredictionSurface, NamesAreTheDefiningModulesOwn) {
  static_assert(std::is_same_v<surface::PredictionView, defining::PredictionView>);
  static_assert(std::is_same_v<surface::PredictionPlan, defining::PredictionPlan>);
  static_assert(std::is_same_v<surface::LessonGateResult, defining::LessonGateResult>);
  static_assert(std::is_same_v<surface::LessonPromotionResult, defining::LessonPromotionResult>);
  try {
    throw defining::PredictionValidationError("refused");
  } catch (const surface::PredictionError& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  EXPECT_TRUE(surface::settles(surface::EvidenceGrade::CONFIRMED));
}

}  // namespace
