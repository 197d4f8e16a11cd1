// One line of a golden data set file from outside: it reads as blank, as a case, or raises one of
// the loader's documented errors (value, type, key or overflow), never anything else. A case
// written back as a JSON object reads as the same case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/evaluation/harness/internal/golden_line.hpp"

namespace {

namespace harness = korvel::runtime::evaluation::harness;
using korvel::Value;

// The case as the row that holds it, in its JSON text form (which NaN survives, unlike ==).
std::string row_text(const harness::GoldenExample& example) {
  Value row = {{"question", example.question},
               {"expected_answer", example.expected_answer},
               {"expected_source_ids", example.expected_source_ids},
               {"unanswerable", example.unanswerable},
               {"metadata", example.metadata}};
  if (example.expected_relevance) {
    Value grades = Value::object();
    for (const auto& [id, grade] : *example.expected_relevance) grades[id] = grade;
    row["expected_relevance"] = std::move(grades);
  }
  return korvel::json_dumps(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<harness::GoldenExample> example;
  try {
    example = harness::internal::read_golden_line(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::ValueError&) {
  } catch (const korvel::host::TypeError&) {
  } catch (const korvel::host::KeyError&) {
  } catch (const korvel::host::OverflowError&) {
  }
  if (example) {
    const std::string text = row_text(*example);
    const auto again = harness::internal::read_golden_line(text);
    if (!again || row_text(*again) != text) std::abort();
  }
  return 0;
}
