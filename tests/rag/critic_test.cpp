#include "korvel/rag/critic.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "rag/hand_built.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::rag {
namespace {

// A judge that answers each request with the next scripted verdict and keeps the requests; an
// empty verdict raises, a cancelled one raises the CancelledError of a worker the judge stopped
// itself, a hanging one waits an hour first.
class ScriptedJudge : public FaithfulnessJudge {
 public:
  enum class Fails { no, ordinary, cancelled, hangs };
  struct Verdict {
    std::optional<double> score;
    Fails fails = Fails::no;
  };
  std::vector<Verdict> verdicts;
  std::vector<FaithfulnessRequest> requests;

  async::Task<std::optional<double>> judge(FaithfulnessRequest request) override {
    requests.push_back(request);
    const Verdict verdict = verdicts.at(requests.size() - 1);
    if (verdict.fails == Fails::ordinary) throw RuntimeError("judge offline");
    if (verdict.fails == Fails::cancelled) co_await test_support::stop_own_worker();
    if (verdict.fails == Fails::hangs) co_await async::sleep(3'600'000.0);
    co_return verdict.score;
  }
};

using Chunks = std::vector<std::string>;

TEST(RagGroundednessCritic, AnswersTheJudgesScoreOrNone) {
  auto judge = std::make_shared<ScriptedJudge>();
  judge->verdicts = {{0.85}, {std::nullopt}, {std::nullopt, ScriptedJudge::Fails::ordinary}, {1.7}};
  const GroundednessCritic critic(judge);
  const Chunks chunks = {"Paris is the capital of France.", ""};
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris [1].", chunks)), 0.85);
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris [1].", chunks)), std::nullopt);
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris [1].", chunks)), std::nullopt);
  EXPECT_EQ(async::run(critic.score("", "   ", chunks)), 1.7);  // blanks are judged, unclamped

  ASSERT_EQ(judge->requests.size(), 4u);
  const FaithfulnessRequest& first = judge->requests[0];
  EXPECT_EQ(first.question, "Capital?");
  EXPECT_EQ(first.answer, "Paris [1].");
  EXPECT_EQ(first.chunks, chunks);
  EXPECT_EQ(judge->requests[3].question, "");
  const Regex id_form("grounding_[0-9a-f]{8}");
  for (const auto& request : judge->requests) {
    EXPECT_TRUE(id_form.fullmatch(request.execution_id)) << request.execution_id;
  }
  EXPECT_NE(judge->requests[0].execution_id, judge->requests[1].execution_id);
}

TEST(RagGroundednessCritic, AsksNobodyWithoutAnAnswerOrChunks) {
  auto judge = std::make_shared<ScriptedJudge>();
  const GroundednessCritic critic(judge);
  EXPECT_EQ(async::run(critic.score("q", "", Chunks{"chunk"})), std::nullopt);
  EXPECT_EQ(async::run(critic.score("q", "answer", Chunks{})), std::nullopt);
  EXPECT_EQ(async::run(critic.score("q", "answer", std::vector<CandidatePtr>{})), std::nullopt);
  EXPECT_TRUE(judge->requests.empty());
  // No judge at all: every score is none.
  EXPECT_EQ(async::run(GroundednessCritic(nullptr).score("q", "answer", Chunks{"c"})),
            std::nullopt);
}

// The judge's own CancelledError while nobody cancelled the caller is a failed judgement: no
// score. A cancel of the caller passes.
TEST(RagGroundednessCritic, CandidatesStandForTheirContentAndOnlyTheCallersCancelPasses) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto judge = std::make_shared<ScriptedJudge>();
    judge->verdicts = {
        {0.4}, {0.5, ScriptedJudge::Fails::cancelled}, {0.6, ScriptedJudge::Fails::hangs}};
    const GroundednessCritic critic(judge);
    const std::vector<CandidatePtr> chunks = {test::candidate("first passage", 0.9, "d1"), nullptr,
                                              test::candidate("second passage", 0.2)};
    EXPECT_EQ(async::run(test_support::by_caller(handled_before, critic.score("q", "a", chunks))),
              0.4);
    EXPECT_EQ(judge->requests[0].chunks, (Chunks{"first passage", "", "second passage"}));
    EXPECT_EQ(async::run(test_support::by_caller(handled_before, critic.score("q", "a", chunks))),
              std::nullopt);
    EXPECT_TRUE(async::run(
        test_support::cancelled_after(
            test_support::by_caller(handled_before, critic.score("q", "a", chunks)), 10.0),
        {.virtual_time = true}));
  }
}

}  // namespace
}  // namespace korvel::rag
