#include "korvel/rag/critic.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/rag/internal/replies.hpp"

namespace korvel::rag {
namespace {

constexpr std::string_view MODEL_JUDGE_CLASS =
    "korvel.runtime.evaluation.evaluators.critic_judge:FaithfulnessCriticJudge";

// A free coroutine holding its own share of the judge, so a critic may go away while a score is
// being awaited.
async::Task<std::optional<double>> ask(std::shared_ptr<FaithfulnessJudge> judge,
                                       FaithfulnessRequest request) {
  async::CancelMark mark;
  try {
    co_return co_await judge->judge(std::move(request));
  } catch (...) {
    // The judge logs its own failures; a failed judgement is simply no score. So is a
    // CancelledError of the judge's own; a cancel of the caller passes on.
    internal::handled_failure_fields(mark);
    co_return std::nullopt;
  }
}

async::Task<std::optional<double>> no_score() { co_return std::nullopt; }

}  // namespace

std::shared_ptr<FaithfulnessJudge> model_faithfulness_judge(
    std::shared_ptr<providers::LLMProvider> provider) {
  const host::ClassInfo judge = host::resolve_class(MODEL_JUDGE_CLASS);
  const auto* make = judge.factory_as<FaithfulnessJudgeFactory>();
  if (!make || !*make) {
    throw TypeError(fmt::format("{} is not a faithfulness judge", MODEL_JUDGE_CLASS));
  }
  return (*make)(std::move(provider));
}

GroundednessCritic::GroundednessCritic(std::shared_ptr<FaithfulnessJudge> judge)
    : judge_(std::move(judge)) {}

async::Task<std::optional<double>> GroundednessCritic::score(
    std::string query, std::string answer, std::vector<std::string> chunks) const {
  if (answer.empty() || chunks.empty() || !judge_) return no_score();
  std::string execution_id;
  try {
    execution_id = "grounding_" + host::uuid4_hex().substr(0, 8);
  } catch (const std::exception&) {
    return no_score();  // no secure random bytes: no judgement either
  }
  FaithfulnessRequest request{.execution_id = std::move(execution_id),
                              .question = std::move(query),
                              .answer = std::move(answer),
                              .chunks = std::move(chunks)};
  return ask(judge_, std::move(request));
}

async::Task<std::optional<double>> GroundednessCritic::score(
    std::string query, std::string answer,
    std::vector<interfaces::rag::CandidatePtr> chunks) const {
  std::vector<std::string> contents;
  contents.reserve(chunks.size());
  for (const auto& chunk : chunks) contents.push_back(chunk ? chunk->content : std::string());
  return score(std::move(query), std::move(answer), std::move(contents));
}

}  // namespace korvel::rag
