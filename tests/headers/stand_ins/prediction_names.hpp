// Names the prediction headers' examples leave to the reader: the records, ledgers and times they
// work on (declared only: the examples are compiled, never run).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/runtime/prediction/comparison.hpp>
#include <korvel/runtime/prediction/records.hpp>
#include <korvel/runtime/prediction/rows.hpp>

// In `namespace example`: `prediction` is also a korvel namespace, which the example's
// using-directives bring in view.
namespace example {
extern const korvel::Timestamp now;
extern const korvel::Timestamp soon;
extern const korvel::Timestamp at;
extern const std::string id;
extern const std::string text;
extern const korvel::runtime::prediction::Prediction prediction;
extern const korvel::runtime::prediction::Prediction p;
extern const korvel::runtime::prediction::Evidence evidence;
extern const std::vector<korvel::runtime::prediction::Evidence> ledger;
extern const korvel::runtime::prediction::Falsifier falsifier;
extern const korvel::runtime::prediction::Window window;
extern const std::shared_ptr<const korvel::runtime::prediction::Comparator> comparator;
extern const std::vector<korvel::runtime::prediction::PredictionRow> rows;
}  // namespace example
