#include "korvel/memory/selection.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/memory/clock.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

RetrievalResult hit(std::string id, double score, MemoryType type = MemoryType::FACT) {
  return {
      .entry = share_record({.id = std::move(id), .memory_type = type, .created_at = memory_now()}),
      .score = score};
}

Value all_weights(double on_score = 0.0) {
  Value weights = Value::object();
  for (std::string_view name : FEATURE_NAMES) weights[std::string(name)] = 0.0;
  weights["score"] = on_score;
  return weights;
}

Value names_list() {
  Value names = Value::array();
  for (std::string_view name : FEATURE_NAMES) names.push_back(std::string(name));
  return names;
}

TEST(BuildFeatures, ListStatistics) {
  const std::vector<RetrievalResult> none;
  const auto alone = build_features(hit("a", 0.5), none);
  ASSERT_EQ(alone.size(), 15u);
  EXPECT_EQ(alone[3] + alone[4] + alone[5], 0.0);
  EXPECT_EQ(alone[6], 1.0);

  std::vector<RetrievalResult> five;
  for (int i = 0; i < 5; ++i) five.push_back(hit("r" + std::to_string(i), 1.0));
  for (int i = 0; i < 5; ++i) {
    const auto f = build_features(five[i], five);
    EXPECT_EQ(f[3], i * 0.25);
    EXPECT_EQ(f[4], 1.0);
    EXPECT_EQ(f[5], 0.0);
  }
  EXPECT_EQ(build_features(hit("elsewhere", 1.0), five)[3], 0.0);
  five.push_back(hit("r1", 0.0));
  EXPECT_EQ(build_features(five[5], five)[3], 0.2);  // the first r1 counts

  const std::vector<RetrievalResult> two{hit("a", 1.0), hit("b", 0.5)};
  const auto second = build_features(two[1], two);
  EXPECT_EQ(second[4], 0.5);
  EXPECT_EQ(second[5], -1.0);
  EXPECT_EQ(second[3], 1.0);
}

TEST(BuildFeatures, CandidateFeaturesMatchEachHitsOwnAndOutliveTheList) {
  const test_support::ManualWallClock clock;
  // Enough ids (long and short, some repeated) that they share slots of the index.
  std::vector<RetrievalResult> list;
  for (int i = 0; i < 300; ++i) {
    std::string id =
        i % 2 ? "id-" + std::to_string(i % 97) : std::string(40, 'x') + std::to_string(i);
    list.push_back(hit(std::move(id), 1.0 / (i + 1)));
  }
  list.push_back(hit("", 0.3));
  std::vector<std::vector<double>> expected;
  for (const auto& h : list) expected.push_back(build_features(h, list));
  const RetrievalResult outsider = hit("not-listed", 0.4);
  const auto outsider_expected = build_features(outsider, list);

  const CandidateFeatures features(list);
  const std::vector<RetrievalResult> copies = list;
  list.clear();
  list.shrink_to_fit();
  for (std::size_t i = 0; i < copies.size(); ++i)
    EXPECT_EQ(features.of(copies[i]), expected[i]) << i;
  EXPECT_EQ(features.of(outsider), outsider_expected);
}

TEST(BuildFeatures, RecordFields) {
  RetrievalResult result = hit("a", 0.0, MemoryType::WORKING);
  result.breakdown.keyword = 0.25;
  result.breakdown.embedding = 0.75;
  MemoryRecord& entry = result.edit_entry();
  entry.created_at = memory_now().minus_ms(36 * 3600e3);
  entry.is_confirmed = true;
  entry.is_disputed = true;
  entry.importance_score = 0.1;
  entry.confidence_score = 0.2;
  entry.quality_score = 0.3;
  entry.source_reliability = 0.4;
  const auto f = build_features(result, std::vector{result});
  EXPECT_EQ(f[1], 0.25);
  EXPECT_EQ(f[2], 0.75);
  EXPECT_EQ(f[4], 0.0);
  EXPECT_EQ((std::vector(f.begin() + 7, f.begin() + 11)), (std::vector{0.1, 0.2, 0.3, 0.4}));
  EXPECT_NEAR(f[11], 1.5, 1e-6);
  EXPECT_EQ(f[12], 0.0);
  EXPECT_EQ(f[13], 1.0);
  EXPECT_EQ(f[14], 1.0);

  MemoryRecord& later = result.edit_entry();
  later.is_confirmed = false;
  later.created_at = memory_now().plus_ms(3600e3);
  const auto future = build_features(result, {});
  EXPECT_EQ(future[11], 0.0);
  EXPECT_EQ(future[12], -1.0);
  result.edit_entry().created_at = memory_now().as_aware();
  EXPECT_THROW(build_features(result, {}), TypeError);
}

TEST(LinearDecisionModel, FromMappingRefusals) {
  auto message = [](const Value& payload) {
    try {
      LinearDecisionModel::from_mapping(payload);
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message({{"feature_names", nullptr}})
                .rfind("the payload declares no 'feature_names'; the trainer always writes it", 0),
            0u);
  EXPECT_TRUE(message(Value::object()).ends_with("'half_life_days']"));

  Value swapped = names_list();
  std::swap(swapped[0], swapped[1]);
  Value foreign = names_list();
  foreign[14] = "recency";
  Value repeated = names_list();
  repeated.push_back("score");
  const std::string head = "the selection model was trained on ";
  for (auto [names, expected] :
       {std::pair{swapped, head + "15 feature(s) that do not match the 15 this engine assembles "
                                  "\u2014 the same names in a different ORDER; retrain it or "
                                  "pin the engine"},
        {foreign, head + "15 feature(s) that do not match the 15 this engine assembles \u2014 "
                         "unknown to this engine: ['recency']; never declared: "
                         "['half_life_days']; retrain it or pin the engine"},
        {repeated, head + "16 feature(s) that do not match the 15 this engine assembles \u2014 "
                          "the same names in a different ORDER; retrain it or pin the engine"}}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(message({{"feature_names", names}, {"weights", all_weights()}}), expected);
  }
  EXPECT_EQ(message({{"feature_names", names_list()}})
                .rfind("weights are missing ['score', 'keyword', ", 0),
            0u);
}

TEST(LinearDecisionModel, Scores) {
  Value weights = all_weights(2.0);
  weights["extra"] = 100.0;
  const auto model = LinearDecisionModel::from_mapping(
      {{"feature_names", names_list()}, {"weights", weights}, {"bias", "-1.0"}});
  std::vector<double> features(15, 1.0);
  features[0] = 0.8;
  EXPECT_NEAR(model.score(features), 0.6, 1e-12);
  EXPECT_EQ(LinearDecisionModel(all_weights(), 0.25).score(features), 0.25);
  EXPECT_EQ(LinearDecisionModel::from_mapping(
                {{"feature_names", names_list()}, {"weights", all_weights()}, {"bias", " 0.25 "}})
                .bias(),
            0.25);
  try {
    model.score(std::vector<double>(14));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "expected 15 features, got 14");
  }
  EXPECT_THROW(LinearDecisionModel::from_mapping(
                   {{"feature_names", names_list()}, {"weights", all_weights()}, {"bias", "x"}}),
               ValueError);
}

// Approves hits scoring above 0.5; raises on the third call when told to.
class ThresholdModel : public MemoryDecisionModel {
 public:
  explicit ThresholdModel(bool fail_third = false,
                          std::vector<std::string> names = {FEATURE_NAMES.begin(),
                                                            FEATURE_NAMES.end()})
      : fail_third_(fail_third), names_(std::move(names)) {}
  double score(std::span<const double> features) const override {
    if (fail_third_ && ++calls_ == 3) throw RuntimeError("model broke");
    return features[0] - 0.5;
  }
  std::vector<std::string> feature_names() const override { return names_; }
  std::string type_name() const override { return fail_third_ ? "FailingModel" : "ThresholdModel"; }

 private:
  bool fail_third_;
  std::vector<std::string> names_;
  mutable int calls_ = 0;
};

TEST(SelectionGate, KeepsApprovedInOrderAndFallsBack) {
  const SelectionGate gate(std::make_shared<ThresholdModel>());
  const std::vector<RetrievalResult> hits{hit("a", 0.9), hit("b", 0.5), hit("c", 0.5001),
                                          hit("d", 0.1), hit("e", 0.7)};
  auto ids = [](const std::vector<RetrievalResult>& results) {
    std::string out;
    for (const auto& r : results) out += r.entry->id;
    return out;
  };
  struct Case {
    std::optional<std::int64_t> ceiling;
    std::string kept;
  };
  for (const Case& c : {Case{{}, "ace"}, Case{2, "ac"}, Case{0, ""}, Case{10, "ace"}}) {
    SCOPED_TRACE(c.kept);
    const auto [kept, features] = gate.select_with_features(hits, c.ceiling);
    EXPECT_EQ(ids(kept), c.kept);
    EXPECT_EQ(features.size(), 5u);
  }
  EXPECT_TRUE(gate.select_with_features({}, 3).second.empty());
  EXPECT_THROW(gate.select(hits, -1), ValueError);

  for (int round = 0; round < 2; ++round) {
    const SelectionGate failing(std::make_shared<ThresholdModel>(true));
    const auto [kept, features] = failing.select_with_features(hits, 4);
    EXPECT_EQ(ids(kept), "abcd");
    EXPECT_TRUE(features.empty());
  }

  try {
    SelectionGate(std::make_shared<ThresholdModel>(false, std::vector<std::string>{"score"}));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("selection model was trained on ('score',) but this "
                                          "engine assembles ('score', 'keyword', ",
                                          0),
              0u);
  }
  EXPECT_THROW(SelectionGate(std::make_shared<ThresholdModel>(false, std::vector<std::string>{})),
               ValueError);
}

TEST(SelectionGate, FeatureMapKeepsFirstPlaceAndLaterVector) {
  const test_support::ManualWallClock clock;
  const SelectionGate gate(std::make_shared<ThresholdModel>());
  const std::vector<RetrievalResult> hits{hit("a", 0.9), hit("b", 0.2), hit("a", 0.7),
                                          hit("c", 0.6)};
  const auto [kept, features] = gate.select_with_features(hits, std::nullopt);
  EXPECT_EQ(kept.size(), 3u);
  std::vector<std::string> ids;
  std::vector<std::vector<double>> vectors;
  for (const auto [id, vector] : features) {
    ids.emplace_back(id);
    vectors.emplace_back(vector.begin(), vector.end());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(vectors, (std::vector{build_features(hits[2], hits), build_features(hits[1], hits),
                                  build_features(hits[3], hits)}));
  const auto found = features.find("c");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::vector(found->begin(), found->end()), vectors[2]);
  EXPECT_FALSE(features.find("d"));
}

}  // namespace
}  // namespace korvel::memory
