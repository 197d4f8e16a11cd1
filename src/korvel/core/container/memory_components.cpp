#include "korvel/core/container/memory_components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "korvel/config/flags.hpp"
#include "korvel/embedding/gemini.hpp"
#include "korvel/embedding/openai.hpp"
#include "korvel/embedding/sentence_transformer.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/redaction.hpp"
#include "korvel/memory/reranker/cross_encoder.hpp"
#include "korvel/memory/reranker/embedding.hpp"
#include "korvel/memory/reranker/keyword.hpp"
#include "korvel/memory/reranker/llm.hpp"
#include "korvel/memory/strategy/hybrid.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "korvel/memory/strategy/rrf.hpp"
#include "korvel/memory/strategy/semantic.hpp"

namespace korvel::core {
namespace {

const Value* entry(const Value& options, std::string_view key) {
  if (!options.is_object()) return nullptr;
  return host::find_key(options, key);
}

// The text under `key`, `fallback` when absent or null.
std::string text_option(const Value& options, std::string_view key, std::string_view fallback) {
  const Value* value = entry(options, key);
  if (!value || value->is_null()) return std::string(fallback);
  if (!value->is_string()) {
    throw host::TypeError(fmt::format("config.memory.options[{}] must be text, got {}",
                                      host::repr_string(key), host::type_name(*value)));
  }
  return value->get<std::string>();
}

// Objects cannot travel in the map: a value there would otherwise be silently ignored.
void refuse_object_key(const Value& options, std::string_view key) {
  const Value* value = entry(options, key);
  if (value && !value->is_null()) {
    throw host::TypeError(
        fmt::format("config.memory.options[{}] cannot hold an object; hand it over as "
                    "MemoryObjects::{} through Container::set_memory_objects",
                    host::repr_string(key), key));
  }
}

// The names each component option takes, in the order its error lists them.
constexpr std::array<std::string_view, 4> EMBEDDERS = {"tfidf", "sentence_transformer", "openai",
                                                       "gemini"};
constexpr std::array<std::string_view, 4> STRATEGIES = {"keyword", "semantic", "hybrid", "rrf"};
constexpr std::array<std::string_view, 4> RERANKERS = {"keyword", "cross_encoder", "embedding",
                                                       "llm"};
constexpr std::array<std::string_view, 2> PLANNERS = {"rule", "llm"};

// The setting is shown as the configuration's export shows it: a map given with its key, or a URL
// with its password, keeps the secret hidden.
template <std::size_t N>
std::string unknown_spec_message(std::string_view component, const Value& spec,
                                 const std::array<std::string_view, N>& names) {
  std::vector<std::string> quoted;
  for (auto name : names) quoted.push_back(host::repr_string(name));
  return fmt::format("Unknown memory {} {} \u2014 valid options: {}.", component,
                     host::repr(logging::redact_field(component, spec)), fmt::join(quoted, ", "));
}

template <std::size_t N>
[[noreturn]] void unknown_spec(std::string_view component, const Value& spec,
                               const std::array<std::string_view, N>& names) {
  throw host::ValueError(unknown_spec_message(component, spec, names));
}

// The resolvers' refusal of an unknown name, led by the option's key (the option is `component`).
template <std::size_t N>
void check_spec(std::string_view component, const Value& spec,
                const std::array<std::string_view, N>& names) {
  if (!spec.is_string() ||
      std::find(names.begin(), names.end(), spec.get_ref<const std::string&>()) == names.end()) {
    throw host::ValueError(fmt::format("config.memory.options[{}]: {}",
                                       host::repr_string(component),
                                       unknown_spec_message(component, spec, names)));
  }
}

}  // namespace

void check_memory_components(const Value& options) {
  if (const Value* spec = entry(options, "embedder"); spec && !spec->is_null()) {
    check_spec("embedder", *spec, EMBEDDERS);
  }
  const Value* strategy = entry(options, "strategy");
  check_spec("strategy", strategy ? *strategy : Value("keyword"), STRATEGIES);
  refuse_object_key(options, "reranker_provider");
  if (const Value* spec = entry(options, "reranker"); spec && !spec->is_null()) {
    check_spec("reranker", *spec, RERANKERS);
  }
  refuse_object_key(options, "planner_provider");
  const Value* planner = entry(options, "planner");
  check_spec("planner", planner ? *planner : Value("rule"), PLANNERS);
  refuse_object_key(options, "summarizer");
  resolve_memory_selector(options);
}

std::shared_ptr<embedding::EmbeddingProvider> resolve_memory_embedder(const Value& options) {
  const Value* spec = entry(options, "embedder");
  if (!spec || spec->is_null()) return nullptr;
  if (*spec == "tfidf") return std::make_shared<embedding::TFIDFEmbedding>();
  if (*spec == "sentence_transformer") {
    return std::make_shared<embedding::SentenceTransformerEmbedding>(
        embedding::SentenceTransformerOptions{
            .model_name = text_option(options, "embedding_model", "all-MiniLM-L6-v2")});
  }
  if (*spec == "openai") {
    return std::make_shared<embedding::OpenAIEmbedding>(embedding::OpenAIEmbeddingOptions{
        .api_key = text_option(options, "embedding_api_key", ""),
        .model = text_option(options, "embedding_model", "text-embedding-3-small")});
  }
  if (*spec == "gemini") {
    return std::make_shared<embedding::GeminiEmbedding>(embedding::GeminiEmbeddingOptions{
        .api_key = text_option(options, "embedding_api_key", ""),
        .model = text_option(options, "embedding_model", "text-embedding-004")});
  }
  unknown_spec("embedder", *spec, EMBEDDERS);
}

std::shared_ptr<memory::strategy::MemoryStrategy> resolve_memory_strategy(
    const Value& options, std::shared_ptr<embedding::EmbeddingProvider> embedder) {
  const Value* given = entry(options, "strategy");
  const Value spec = given ? *given : Value("keyword");
  if (spec == "keyword") return std::make_shared<memory::strategy::KeywordStrategy>();
  if (spec != "semantic" && spec != "hybrid" && spec != "rrf") {
    unknown_spec("strategy", spec, STRATEGIES);
  }
  if (!embedder) {
    throw host::ValueError(
        fmt::format("memory strategy {} needs an embedder \u2014 set "
                    "config.memory.options['embedder'] to 'tfidf' or 'sentence_transformer'.",
                    host::repr(spec)));
  }
  if (spec == "semantic") return std::make_shared<memory::strategy::SemanticStrategy>(embedder);
  if (spec == "rrf") return std::make_shared<memory::strategy::RRFStrategy>(embedder);
  return std::make_shared<memory::strategy::HybridStrategy>(embedder);
}

std::shared_ptr<memory::reranker::MemoryReranker> resolve_memory_reranker(
    const Value& options, std::shared_ptr<embedding::EmbeddingProvider> embedder,
    const MemoryObjects& objects) {
  refuse_object_key(options, "reranker_provider");
  const Value* spec = entry(options, "reranker");
  if (!spec || spec->is_null()) return nullptr;
  if (*spec == "keyword") return std::make_shared<memory::reranker::KeywordReranker>();
  if (*spec == "cross_encoder") {
    const Value* model = entry(options, "cross_encoder_model");
    if (!model || model->is_null()) {
      const std::string fallback(memory::reranker::DEFAULT_CROSS_ENCODER_MODEL);
      logging::get_named_logger("korvel.core.container")
          ->warning(fmt::format(
              "config.memory.options['reranker'] = 'cross_encoder' was set without "
              "['cross_encoder_model'], so reranking uses the default {}. That model is "
              "ENGLISH-ONLY. On a non-English corpus it can reorder correct answers out of the "
              "top result while its average score improves, so a rising mean hides new wrong "
              "answers. If your corpus is not English, name a multilingual model in "
              "config.memory.options['cross_encoder_model'] \u2014 'BAAI/bge-reranker-v2-m3' is "
              "a substantially better fit there, at roughly 1.7 GB more resident memory. "
              "Reranking is unchanged; this is a report.",
              host::repr_string(fallback)));
      return std::make_shared<memory::reranker::CrossEncoderReranker>(fallback);
    }
    return std::make_shared<memory::reranker::CrossEncoderReranker>(
        text_option(options, "cross_encoder_model", ""));
  }
  if (*spec == "embedding") {
    if (!embedder) {
      throw host::ValueError(
          "memory reranker 'embedding' needs an embedder \u2014 set "
          "config.memory.options['embedder'].");
    }
    return std::make_shared<memory::reranker::EmbeddingReranker>(embedder);
  }
  if (*spec == "llm") {
    if (!objects.reranker_provider) {
      throw host::ValueError(
          "memory reranker 'llm' needs a provider \u2014 set MemoryObjects::reranker_provider "
          "(Container::set_memory_objects) to an LLMProvider instance.");
    }
    return std::make_shared<memory::reranker::LLMReranker>(objects.reranker_provider);
  }
  unknown_spec("reranker", *spec, RERANKERS);
}

std::shared_ptr<const memory::SelectionGate> resolve_memory_selector(const Value& options) {
  const Value* spec = entry(options, "selection_model");
  if (!spec || !host::truthy(*spec)) return nullptr;
  if (!spec->is_string()) {
    throw host::TypeError(
        fmt::format("config.memory.options['selection_model'] must be a path (text), got {}",
                    host::type_name(*spec)));
  }
  const std::filesystem::path path(spec->get<std::string>());
  const auto unreadable = [&] {
    return host::OSError(
        fmt::format("config.memory.options['selection_model'] names {}, which is not a readable "
                    "file \u2014 train the model or drop the option.",
                    path.string()));
  };
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) throw unreadable();
  std::ifstream file(path, std::ios::binary);
  if (!file) throw unreadable();
  std::stringstream text;
  text << file.rdbuf();
  const Value payload = host::json_loads(text.str());
  try {
    auto model = std::make_shared<const memory::LinearDecisionModel>(
        memory::LinearDecisionModel::from_mapping(payload));
    return std::make_shared<const memory::SelectionGate>(model);
  } catch (const host::ValueError& e) {
    std::throw_with_nested(host::ValueError(
        fmt::format("the selection model at {} is unusable: {}", path.string(), e.what())));
  }
}

std::shared_ptr<memory::MemoryPlanner> resolve_memory_planner(const Value& options,
                                                              const MemoryObjects& objects) {
  refuse_object_key(options, "planner_provider");
  const Value* given = entry(options, "planner");
  const Value spec = given ? *given : Value("rule");
  if (spec == "rule") return std::make_shared<memory::MemoryRulePlanner>();
  if (spec == "llm") {
    if (!objects.planner_provider) {
      throw host::ValueError(
          "memory planner 'llm' needs a provider \u2014 set MemoryObjects::planner_provider "
          "(Container::set_memory_objects) to an LLMProvider instance.");
    }
    return std::make_shared<memory::LLMPlanner>(objects.planner_provider);
  }
  unknown_spec("planner", spec, PLANNERS);
}

std::shared_ptr<memory::pipeline::ContentSummarizer> resolve_memory_summarizer(
    const Value& options, const MemoryObjects& objects) {
  refuse_object_key(options, "summarizer");
  return objects.summarizer;
}

std::shared_ptr<memory::PIIDetector> resolve_pii_detector(const Value& options) {
  const Value* flag = entry(options, "pii");
  if (!flag || flag->is_null()) return nullptr;
  if (!config::read_flag(*flag, "config.memory.options['pii']")) return nullptr;
  return std::make_shared<memory::PIIDetector>();
}

}  // namespace korvel::core
