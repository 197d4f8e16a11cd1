#include "korvel/runtime/knowledge/enrichment.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::runtime::knowledge {
namespace {

constexpr double KEYWORD_FLOOR = 0.15;
constexpr std::size_t TOP_KEYWORDS = 5;

const host::Regex& code_words() {
  static const host::Regex regex(R"(\b(def|class|import|from|function|const|let|var)\b)");
  return regex;
}

const host::Regex& capitalised_names() {
  static const host::Regex regex(R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)*\b)");
  return regex;
}

bool all_digits(const std::string& token) {
  for (char32_t c : host::unicode::to_code_points(token)) {
    if (!host::unicode::isdigit(c)) return false;
  }
  return true;
}

std::vector<std::string> keywords_of(const std::vector<std::string>& tokens,
                                     const std::optional<memory::IdfMap>& idf) {
  if (!idf) return {};
  std::vector<std::pair<std::string, double>> counted;
  std::unordered_map<std::string, std::size_t> slot;
  for (const auto& token : tokens) {
    if (host::unicode::length(token) <= 2 || all_digits(token)) continue;
    auto [it, added] = slot.emplace(token, counted.size());
    if (added) counted.emplace_back(token, 0.0);
    counted[it->second].second += 1.0;
  }
  for (auto& [token, score] : counted) {
    auto weight = idf->find(token);
    score *= weight == idf->end() ? 0.0 : weight->second;
  }
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < counted.size() && i < TOP_KEYWORDS; ++i) {
    if (counted[i].second > KEYWORD_FLOOR) out.push_back(counted[i].first);
  }
  return out;
}

std::string content_type_of(const std::string& text) {
  if (code_words().search(text)) return "CODE";
  if (text.find('|') != std::string::npos || text.find('\t') != std::string::npos) return "TABLE";
  return "TEXT";
}

std::vector<std::string> entities_of(const std::string& text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& name : capitalised_names().find_all_strings(text)) {
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

std::vector<EnrichedChunk> BasicEnrichmentProvider::enrich(
    const std::vector<contracts::KnowledgeChunk>& chunks) {
  std::vector<std::vector<std::string>> tokens;
  tokens.reserve(chunks.size());
  for (const auto& chunk : chunks) tokens.push_back(memory::tokenize(chunk.content));
  std::optional<memory::IdfMap> idf;
  if (chunks.size() >= MIN_CHUNKS_FOR_KEYWORDS) idf = memory::idf_weights(tokens);
  std::vector<EnrichedChunk> out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EnrichedChunk enriched;
    static_cast<contracts::KnowledgeChunk&>(enriched) = chunks[i];
    if (detector_) enriched.language = detector_->detect(chunks[i].content);
    enriched.keywords = keywords_of(tokens[i], idf);
    enriched.content_type = content_type_of(chunks[i].content);
    enriched.entities = entities_of(chunks[i].content);
    out.push_back(std::move(enriched));
  }
  return out;
}

}  // namespace korvel::runtime::knowledge
