// RAG refinement: reciprocal rank fusion of ten provider lists, the post-retrieval pipeline over
// one large fused list, the citation parser on a long answer against a plain pass over the
// same bytes (its floor), and a global search over 20 community reports with a model that
// answers at once (the engine's own overhead).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/rag/fusion.hpp"
#include "korvel/rag/global_search.hpp"
#include "korvel/rag/grounding.hpp"
#include "korvel/rag/post.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"

namespace {

namespace async = korvel::async;
namespace rag = korvel::rag;
namespace community = korvel::runtime::knowledge::community;

rag::CandidatePtr make_candidate(std::string document_id, std::string source_id, double score) {
  return std::make_shared<rag::RetrievalCandidate>(
      rag::RetrievalCandidate{.content = "passage of " + document_id,
                              .score = score,
                              .source_id = std::move(source_id),
                              .document_id = std::move(document_id)});
}

// ---- Fusion and post-retrieval ----

// `lists` lists of `per_list` candidates; every other candidate's document is one of `per_list` / 2
// documents all lists share, so half the ids meet their duplicates in every other list.
rag::CandidatesByProvider provider_lists(int lists, int per_list) {
  rag::CandidatesByProvider by_provider;
  for (int list = 0; list < lists; ++list) {
    const std::string provider = "provider-" + std::to_string(list);
    std::vector<rag::CandidatePtr> candidates;
    for (int at = 0; at < per_list; ++at) {
      const std::string id = at % 2 == 0
                                 ? "shared-" + std::to_string((at / 2 + list * 7) % (per_list / 2))
                                 : provider + "-" + std::to_string(at);
      candidates.push_back(make_candidate(id, provider, 1.0 - at / static_cast<double>(per_list)));
    }
    by_provider.insert_or_assign(provider, std::move(candidates));
  }
  return by_provider;
}

async::Task<void> fuse_lists(benchmark::State& state, const rag::CandidatesByProvider& lists) {
  const rag::FusionEngine engine;
  for (auto _ : state) {
    std::vector<rag::CandidatePtr> fused = co_await engine.fuse(lists, "rrf");
    benchmark::DoNotOptimize(fused.data());
  }
}

void BM_FuseRrf(benchmark::State& state, int lists, int per_list) {
  const rag::CandidatesByProvider by_provider = provider_lists(lists, per_list);
  async::run(fuse_lists(state, by_provider));
  state.SetItemsProcessed(state.iterations() * lists * per_list);
}
BENCHMARK_CAPTURE(BM_FuseRrf, 10x1000, 10, 1000)->Unit(benchmark::kMicrosecond);

// A fused list of `count` candidates from three sources, one in ten a duplicate of an earlier
// document; the pipeline takes a copy of the list each time, as a caller that keeps its own does.
async::Task<void> post_process(benchmark::State& state,
                               const std::vector<rag::CandidatePtr>& fused) {
  const rag::PostRetrievalPipeline pipeline;
  for (auto _ : state) {
    rag::CandidatesByProvider lists;
    lists.insert_or_assign("fused", fused);
    std::vector<rag::CandidatePtr> kept =
        co_await pipeline.process(std::move(lists), {.top_k = 10});
    benchmark::DoNotOptimize(kept.data());
  }
}

void BM_PostRetrieval(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const char* sources[] = {"knowledge", "memory", "web"};
  std::vector<rag::CandidatePtr> fused;
  for (int at = 0; at < count; ++at) {
    const int document = at % 10 == 9 ? at - 5 : at;
    fused.push_back(make_candidate("doc-" + std::to_string(document), sources[at % 3],
                                   static_cast<double>((at * 37) % 1000)));
  }
  async::run(post_process(state, fused));
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PostRetrieval)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- Citations ----

// About 20 KB of prose with 200 citations of ten chunks, as a long grounded answer reads.
const std::string& long_answer() {
  static const std::string answer = [] {
    std::string text;
    for (int sentence = 0; sentence < 200; ++sentence) {
      text +=
          "The quarterly report describes the regional figures in some detail, with notes on "
          "the method used";
      text += " [" + std::to_string(sentence % 10 + 1) + "]. ";
    }
    return text;
  }();
  return answer;
}

void BM_ParseCitations(benchmark::State& state) {
  const std::string& answer = long_answer();
  for (auto _ : state) {
    std::vector<rag::Citation> cited = rag::parse_citations(answer);
    benchmark::DoNotOptimize(cited.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_ParseCitations);

// Floor: one plain pass over the same bytes, counting the opening brackets.
void BM_ParseCitationsFloor(benchmark::State& state) {
  const std::string& answer = long_answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(answer.begin(), answer.end(), '['));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_ParseCitationsFloor);

// ---- Global search ----

// Answers every prompt at once: a map reply for a map prompt, a merged answer otherwise.
class InstantModel : public korvel::providers::LLMProvider {
 protected:
  async::Task<std::string> do_complete(std::string prompt,
                                       korvel::providers::CompleteOptions) override {
    if (prompt.starts_with("You are answering")) {
      co_return R"({"answer": "The river towns share a flood plan.", "score": 72})";
    }
    co_return "merged";
  }
  async::Generator<std::string> do_stream(std::string, korvel::providers::StreamOptions) override {
    co_return;
  }
  async::Task<korvel::providers::Embedding> do_embed(std::string) override { co_return {}; }
};

// `count` communities on level 2, each with a report of about 600 characters.
std::shared_ptr<community::InMemoryCommunityStore> community_reports(std::int64_t count) {
  auto store = std::make_shared<community::InMemoryCommunityStore>();
  std::string summary;
  while (summary.size() < 600)
    summary += "Millford and Blue River share a flood plan and ferries. ";
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string id = "c" + std::to_string(100 + i);
    async::run(store->upsert_community(community::Community{.id = id, .level = 2}));
    async::run(store->upsert_report(community::CommunityReport{
        .community_id = id, .level = 2, .title = "Report " + id, .summary = summary}));
  }
  return store;
}

async::Task<void> search_globally(benchmark::State& state, rag::GlobalSearchEngine& engine) {
  for (auto _ : state) {
    rag::GlobalSearchResult found = co_await engine.search("What do the towns share?");
    benchmark::DoNotOptimize(found);
  }
}

// The engine's own work per search: the store reads, one prompt fill and capped JSON read per
// report, the concurrent map calls, the sort and the merge prompt; the model answers at once.
void BM_GlobalSearchMap(benchmark::State& state) {
  rag::GlobalSearchEngine engine(std::make_shared<InstantModel>(),
                                 community_reports(state.range(0)), {.max_map = state.range(0)});
  async::run(search_globally(state, engine));
}
BENCHMARK(BM_GlobalSearchMap)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
