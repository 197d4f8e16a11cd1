// Prediction tracking's public vocabulary in one include: the records, enumerations, rules and
// errors, the input record of the prediction runtime and the result records of the lesson gate
// and the quarantine exit. `exports` holds exactly these names, so
// `using namespace korvel::runtime::prediction::exports;` brings in the surface and nothing
// else; the runtime, the stores, the comparators, the gate itself and the read path's rules are
// reached through their own headers.
//
//   using namespace korvel::runtime::prediction::exports;
//   PredictionPlan plan{.question = "Will it pass?"};
//   bool settling = settles(EvidenceGrade::OBSERVED);  // true
#pragma once

#include "korvel/runtime/prediction/comparison.hpp"
#include "korvel/runtime/prediction/contradiction.hpp"
#include "korvel/runtime/prediction/errors.hpp"
#include "korvel/runtime/prediction/lesson.hpp"
#include "korvel/runtime/prediction/records.hpp"
#include "korvel/runtime/prediction/reporting.hpp"
#include "korvel/runtime/prediction/rows.hpp"
#include "korvel/runtime/prediction/runtime.hpp"
#include "korvel/runtime/prediction/view.hpp"
#include "korvel/runtime/prediction/vocabulary.hpp"

namespace korvel::runtime::prediction::exports {

using prediction::BasisRef;
using prediction::CalibratedPrior;
using prediction::CalibrationBasis;
using prediction::CalibrationReport;
using prediction::Comparator;
using prediction::Comparators;
using prediction::ComparisonOutcome;
using prediction::ContradictionEvidence;
using prediction::ContradictionSource;
using prediction::ContradictionVerdict;
using prediction::Evidence;
using prediction::EvidenceGrade;
using prediction::EvidenceStrength;
using prediction::Falsifier;
using prediction::lesson_evidence_strength;
using prediction::LessonGateResult;
using prediction::LessonPromotionResult;
using prediction::LessonStatus;
using prediction::outranks;
using prediction::Prediction;
using prediction::PredictionComparatorError;
using prediction::PredictionDerivationError;
using prediction::PredictionError;
using prediction::PredictionErrorKind;
using prediction::PredictionNotFoundError;
using prediction::PredictionOrigin;
using prediction::PredictionPlan;
using prediction::PredictionStatus;
using prediction::PredictionStoreError;
using prediction::PredictionValidationError;
using prediction::PredictionView;
using prediction::settles;
using prediction::UnevaluatedLesson;
using prediction::UnreadablePrediction;
using prediction::Verdict;
using prediction::Window;

}  // namespace korvel::runtime::prediction::exports
