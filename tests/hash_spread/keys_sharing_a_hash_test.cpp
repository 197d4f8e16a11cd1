// Keys an outsider picks to share a hash anyone can compute spread over every table that outside
// text fills: were they placed by that hash, n of them would form one bucket or probe run and
// cost n²/2 steps to insert or find.
//
// Every step a search takes past another key of a bucket or probe run compares the two keys, so
// the comparisons of texts of the keys' length that a public call makes while it takes the keys
// measure the buckets and runs it walked: a few per key when the keys spread, thousands when they
// share a place. The sanitizer's hook on memcmp counts them, with no dependence on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/config/yaml.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/xlsx_text.hpp"
#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"
#include "korvel/runtime/planning/plan.hpp"
#include "korvel/runtime/prediction/reporting.hpp"
#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "runtime/knowledge/loader_support.hpp"
#include "runtime/prediction/fixtures.hpp"
#include "support/keys_sharing_a_hash.hpp"

namespace {

std::atomic<std::size_t> key_comparisons{0};

}  // namespace

// Called by the address sanitizer after each memcmp or bcmp it intercepts.
extern "C" void __sanitizer_weak_hook_memcmp(void*, const void*, const void*, std::size_t size,
                                             int) {
  if (size == korvel::test_support::kSharingKeyBytes) ++key_comparisons;
}

namespace korvel {
namespace {

using test_support::KeyFamily;
using test_support::keys_sharing;
using Keys = std::vector<std::string>;

// The comparisons of key-sized texts that `run` makes.
std::size_t comparisons_of(const std::function<void()>& run) {
  key_comparisons = 0;
  run();
  return key_comparisons;
}

// The keys as one text of words, as a document's chunk or a memory holds them.
std::string words(const Keys& keys) {
  std::string text;
  for (const std::string& key : keys) text += key + ' ';
  return text;
}

// `Kind` loading the file `name` holding `bytes`, in a folder of its own.
template <class Kind>
void load_file(const std::string& name, const std::string& bytes) {
  const test::ScratchFolder folder;
  Kind loader({.allowed_roots = {folder.path().string()}});
  async::run(loader.load(folder.write(name, bytes)));
}

// A workbook of no sheets whose relationships part gives the keys as ids, packed by Python's
// zipfile as the loader tests' workbooks are.
void load_workbook_relating(const Keys& keys) {
  const test::ScratchFolder folder;
  std::string relationships = "<Relationships>";
  for (const std::string& key : keys) {
    relationships += "<Relationship Id=\"" + key + "\" Type=\"chartsheet\" Target=\"c.xml\"/>";
  }
  relationships += "</Relationships>";
  folder.write("parts/xl/_rels/workbook.xml.rels", relationships);
  folder.write("parts/xl/workbook.xml", "<workbook><sheets/></workbook>");
  const std::string command =
      "/usr/bin/python3 -m zipfile -c '" + folder / "book.xlsx" + "' '" + folder / "parts/xl" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  runtime::knowledge::loaders::XLSXLoader loader({.allowed_roots = {folder.path().string()}});
  async::run(loader.load(folder / "book.xlsx"));
}

// Settled, correct predictions, one per key naming it as its reference class.
std::vector<runtime::prediction::ViewRow> predictions_of_classes(const Keys& keys) {
  using namespace runtime::prediction;
  std::vector<ViewRow> rows;
  for (const std::string& key : keys) {
    PredictionFields fields = testing::prediction_fields();
    fields.reference_class = key;
    rows.push_back(PredictionView({.prediction = Prediction(fields),
                                   .status = PredictionStatus::SETTLED,
                                   .verdict = Verdict::CORRECT,
                                   .settled_at = testing::at(11)}));
  }
  return rows;
}

struct Case {
  const char* call;
  std::function<void(const Keys&)> run;
};

const Case cases[] = {
    // Memory, knowledge and the keyword indexes.
    {"BM25Index::set, one chunk of the words",
     [](const Keys& keys) { runtime::knowledge::BM25Index().set("c", words(keys)); }},
    // Loaders, configuration and the runtimes.
    {"CSVLoader::load, a header row of the keys",
     [](const Keys& keys) {
       std::string header;
       for (const std::string& key : keys) header += key + ',';
       header.back() = '\n';
       load_file<runtime::knowledge::loaders::CSVLoader>("keys.csv", header);
     }},
    {"yaml_loads, a mapping of the keys",
     [](const Keys& keys) {
       std::string mapping;
       for (const std::string& key : keys) mapping += key + ": 1\n";
       config::yaml_loads(mapping);
     }},
    {"build_calibration, the keys as reference classes",
     [](const Keys& keys) {
       runtime::prediction::build_calibration(predictions_of_classes(keys), {.min_n = 1});
     }},
    {"PlanValidator::validate, the keys as task ids",
     [](const Keys& keys) {
       runtime::planning::ExecutionPlan plan;
       for (const std::string& key : keys) plan.tasks.push_back({.id = key});
       runtime::planning::PlanValidator().validate(plan);
     }},
    {"ChainAnalyzer::analyze, the keys as step names",
     [](const Keys& keys) {
       // A dependency reaching past the step before makes the analyzer gather every name.
       Value steps = Value::array();
       for (const std::string& key : keys) steps.push_back(Value{{"name", key}});
       steps.push_back(Value{{"name", "last"}, {"depends_on", keys.front()}});
       const runtime::reflection::types::ReflectionContext context{
           .execution_result = {.output = {{"steps", steps}}}};
       async::run(runtime::reflection::analyzers::ChainAnalyzer().analyze(context));
     }},
    {"XLSXLoader::load, the keys as relationship ids", load_workbook_relating},
};

class HashSpread : public ::testing::TestWithParam<KeyFamily> {};

TEST_P(HashSpread, KeysSharingAPublicHashSpreadOverEveryTableOutsideTextFills) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "counts comparisons through the address sanitizer's memcmp hook";
#endif
  const Keys keys = keys_sharing(GetParam());
  const std::size_t n = keys.size();
  if (GetParam() == KeyFamily::standard_hash) {
    // The measure sees a table that places the keys together.
    ASSERT_GT(comparisons_of([&] {
                std::unordered_set<std::string> placed_together(keys.begin(), keys.end());
              }),
              n * n / 4);
  }
  for (const Case& c : cases) {
    // Spread, each key meets a few others on its way at most; together, n / 2 on average.
    EXPECT_LT(comparisons_of([&] { c.run(keys); }), 64 * n) << c.call;
  }
}

// The numFmtId values of a workbook's styles are integers, compared without memcmp, so their
// measure is the largest bucket of the loader's table of them when the ids are multiples of its
// bucket count: all in one when an id is its own hash, as under std::hash.
TEST(IntegerHashSpread, NumberFormatIdsThatAreMultiplesOfTheBucketCountSpreadOverBuckets) {
  runtime::knowledge::loaders::internal::NumberFormatDates formats;
  const long count = static_cast<long>(test_support::kSharingKeyCount);
  formats.reserve(static_cast<std::size_t>(count));
  const auto step = static_cast<long>(formats.bucket_count());
  for (long i = 0; i < count; ++i) formats.emplace(i * step, false);
  ASSERT_EQ(formats.bucket_count(), static_cast<std::size_t>(step));
  std::size_t largest = 0;
  for (std::size_t bucket = 0; bucket < formats.bucket_count(); ++bucket) {
    largest = std::max(largest, formats.bucket_size(bucket));
  }
  EXPECT_LT(largest, 64u);
}

INSTANTIATE_TEST_SUITE_P(Families, HashSpread,
                         ::testing::Values(KeyFamily::standard_hash, KeyFamily::old_interner_hash),
                         [](const auto& info) {
                           return info.param == KeyFamily::standard_hash ? "SharingStdHash"
                                                                         : "SharingOldInternerHash";
                         });

}  // namespace
}  // namespace korvel
