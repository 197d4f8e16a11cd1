// The contracts of prediction tracking in one include: vocabulary, checks, records, evidence
// selection, comparison, the derived view, contradiction reports, stored-row gates and
// whole-namespace row rules.
//
//   bool settled = settles(EvidenceGrade::CONFIRMED);  // true
//   Window window{.opens_at = now_utc(), .horizon_at = now_utc()};
#pragma once

#include "korvel/runtime/prediction/comparison.hpp"
#include "korvel/runtime/prediction/contradiction.hpp"
#include "korvel/runtime/prediction/records.hpp"
#include "korvel/runtime/prediction/rows.hpp"
#include "korvel/runtime/prediction/selection.hpp"
#include "korvel/runtime/prediction/stored_rows.hpp"
#include "korvel/runtime/prediction/validation.hpp"
#include "korvel/runtime/prediction/view.hpp"
#include "korvel/runtime/prediction/vocabulary.hpp"
