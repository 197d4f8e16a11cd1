// The model-as-judge step of the answer gate: how faithful a generated answer is to the chunks
// it was generated from, between 0.0 (unsupported) and 1.0 (fully supported), or none when no
// score can be had.
//
// The critic does not judge by itself: it hands the question, the answer and the chunks' contents
// to a `FaithfulnessJudge` (the evaluation subsystem's faithfulness evaluator, behind an adapter)
// and returns the judge's first score. A failing judge is a missing score, never an error.
//
//   class FixedJudge : public FaithfulnessJudge {
//    public:
//     async::Task<std::optional<double>> judge(FaithfulnessRequest request) override {
//       co_return 0.85;
//     }
//   };
//   GroundednessCritic critic(std::make_shared<FixedJudge>());
//   std::vector<std::string> chunks{"Paris is the capital of France."};
//   std::optional<double> score = co_await critic.score("Capital of France?", "Paris [1].",
//   chunks);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::providers {
class LLMProvider;
}  // namespace korvel::providers

namespace korvel::rag {

// What the judge is asked about one answer.
struct FaithfulnessRequest {
  // "grounding_" and 8 lower-case hex digits, new for every request, so the judge's own log
  // lines can be traced to the critic.
  std::string execution_id{};
  // The question the answer replies to.
  std::string question{};
  // The answer being judged.
  std::string answer{};
  // The contents of the chunks the answer was generated from, in their order.
  std::vector<std::string> chunks{};

  bool operator==(const FaithfulnessRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(FaithfulnessRequest, (), (execution_id, question, answer, chunks))

// A faithfulness judge: one score for one request.
class FaithfulnessJudge {
 public:
  virtual ~FaithfulnessJudge() = default;

  // The judge's first score for `request`, or none when it declines or cannot judge. May raise;
  // the critic turns an ordinary error into a missing score.
  virtual async::Task<std::optional<double>> judge(FaithfulnessRequest request) = 0;
};

// Builds a judge that asks a language model; the factory type under which the evaluation
// package registers its faithfulness judge with the import system.
using FaithfulnessJudgeFactory =
    std::function<std::shared_ptr<FaithfulnessJudge>(std::shared_ptr<providers::LLMProvider>)>;

// The evaluation package's faithfulness judge asking `provider` (null accepted: every judgement
// is then no score). That package lies above this one, so the judge is found through the import
// system; ImportError or AttributeError when the program holds no such judge.
std::shared_ptr<FaithfulnessJudge> model_faithfulness_judge(
    std::shared_ptr<providers::LLMProvider> provider);

class GroundednessCritic {
 public:
  // A null judge is accepted: every score is then none.
  explicit GroundednessCritic(std::shared_ptr<FaithfulnessJudge> judge);

  // The judge's score for `answer` against `chunks`, unchanged (not clamped), or none: at once,
  // without asking, when `answer` or `chunks` is empty (an answer of blanks is judged); when the
  // judge answers none or raises an ordinary error or a CancelledError of its own while nobody
  // cancelled the caller. A cancel of the caller passes to it.
  async::Task<std::optional<double>> score(std::string query, std::string answer,
                                           std::vector<std::string> chunks) const;
  // The same over retrieved candidates, each standing for its `content` (a null one for "").
  async::Task<std::optional<double>> score(std::string query, std::string answer,
                                           std::vector<interfaces::rag::CandidatePtr> chunks) const;

 private:
  std::shared_ptr<FaithfulnessJudge> judge_;
};

}  // namespace korvel::rag
