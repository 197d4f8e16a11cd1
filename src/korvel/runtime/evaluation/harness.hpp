// The offline benchmark of a retrieval-and-answer pipeline: golden cases and their JSON Lines
// file, the retrieval and answer measures the run applies to every case, and the run itself.
//
// A golden data set file holds one JSON object per line ("question" required; "expected_answer",
// "expected_source_ids", "unanswerable", "metadata" and "expected_relevance" optional); blank
// lines are skipped. `load_golden_dataset` reads it whole, synchronously, and never returns an
// empty list. Hosts may also build `GoldenExample` records in code.
//
//   std::vector<GoldenExample> cases = load_golden_dataset("golden.jsonl");
//   GoldenExample own{.question = "Who wrote it?", .expected_source_ids = {"doc-1"}};
//   auto hits = internal::hit_rate({"doc-1", "doc-9"}, own.expected_source_ids);  // 1.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/harness/internal/measures.hpp"  // IWYU pragma: export

namespace korvel::runtime::evaluation::harness {

// Graded relevance of source ids, in the order the case gives them.
using RelevanceGrades = host::OrderedMap<std::string, std::int64_t>;

// One benchmark case. Construction stores what it is given; `question` is the one field a case
// needs (the loader refuses a row without it).
struct GoldenExample {
  // The question put to the pipeline under test.
  std::string question{};
  // The reference answer; empty means no answer measure applies.
  std::string expected_answer{};
  // Ids of the sources a good retrieval returns; order does not matter.
  std::vector<std::string> expected_source_ids{};
  // The corpus cannot answer the question: the pipeline is expected to refuse.
  bool unanswerable = false;
  // Free annotations; no measure reads them.
  Value metadata = Value::object();
  // Grades for the graded form of nDCG; none (or empty) means only `expected_source_ids` counts.
  std::optional<RelevanceGrades> expected_relevance{};
};
BOOST_DESCRIBE_STRUCT(GoldenExample, (),
                      (question, expected_answer, expected_source_ids, unanswerable, metadata,
                       expected_relevance))
KORVEL_RECORD_EQUALITY(GoldenExample)

// How `load_golden_dataset` reads its file.
struct GoldenDatasetOptions {
  // Largest file read, in bytes: a larger one (or an endless source) is refused.
  std::size_t max_file_bytes = std::size_t{256} << 20;
};

// The cases of the golden data set file at `path`, in line order; never empty.
//
// The file is UTF-8, split at every Unicode line boundary; each line is trimmed of Unicode white
// space, blank lines are skipped, and every other line must hold one JSON object. Member values
// are converted: texts by the plain text form (17 → "17", null → "None"), "unanswerable" by
// truth, grades of "expected_relevance" as `int()` takes them (2.9 → 2, " 3 " → 3, true → 1).
// The first failure ends the load, with nothing returned:
//   - the path names no regular file (a folder, a FIFO, a device) or the file cannot be read:
//     OSError;
//   - the file holds more than `options.max_file_bytes` bytes: ValueError;
//   - bytes that are not UTF-8, a line that is not JSON (a byte-order mark included): ValueError;
//   - a row that is not an object, a "question" that is not text, "expected_source_ids" that is
//     not a list, "metadata" or "expected_relevance" that is not a map: TypeError;
//   - a row without "question": KeyError;
//   - a grade that is no integer: ValueError (also beyond 64 bits), TypeError, or OverflowError
//     for an infinity;
//   - no case at all: ValueError "golden dataset is empty: " followed by `path.string()`.
std::vector<GoldenExample> load_golden_dataset(const std::filesystem::path& path,
                                               GoldenDatasetOptions options = {});

}  // namespace korvel::runtime::evaluation::harness

// The run comes after the cases it takes.
#include "korvel/runtime/evaluation/harness/run.hpp"  // IWYU pragma: export
