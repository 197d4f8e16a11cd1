#include "korvel/runtime/knowledge/enrichment.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "korvel/host/regex.hpp"
#include "korvel/host/text_hash.hpp"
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

// Whether a token is too short or only digits to be a keyword. ASCII tokens, nearly all of them,
// are judged on their bytes; others by code points.
bool is_short_or_number(const std::string& token) {
  if (std::all_of(token.begin(), token.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return token.size() <= 2 ||
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  if (host::unicode::length(token) <= 2) return true;
  for (char32_t c : host::unicode::to_code_points(token)) {
    if (!host::unicode::isdigit(c)) return false;
  }
  return true;
}

std::vector<std::string> keywords_of(const std::vector<std::string>& tokens,
                                     const std::optional<memory::IdfMap>& idf) {
  if (!idf) return {};
  // Each occurrence is found once in the batch's weights; occurrences of one token then share
  // that entry, so grouping them needs no second lookup.
  struct Occurrence {
    const memory::IdfMap::value_type* entry;
    std::size_t position;
  };
  std::vector<Occurrence> occurrences;
  occurrences.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_short_or_number(tokens[i])) continue;
    auto weight = idf->find(tokens[i]);
    if (weight != idf->end()) occurrences.push_back({&*weight, i});
  }
  std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
    return a.entry != b.entry ? std::less<>()(a.entry, b.entry) : a.position < b.position;
  });
  struct Counted {
    const memory::IdfMap::value_type* entry;
    std::size_t first;
    double score;
  };
  std::vector<Counted> counted;
  for (std::size_t i = 0; i < occurrences.size();) {
    std::size_t end = i;
    while (end < occurrences.size() && occurrences[end].entry == occurrences[i].entry) ++end;
    counted.push_back({occurrences[i].entry, occurrences[i].position,
                       static_cast<double>(end - i) * occurrences[i].entry->second});
    i = end;
  }
  // Highest score first; equal scores keep the order of first occurrence.
  std::sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
    return a.score != b.score ? a.score > b.score : a.first < b.first;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < counted.size() && i < TOP_KEYWORDS; ++i) {
    if (counted[i].score > KEYWORD_FLOOR) out.push_back(counted[i].entry->first);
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
  host::TextHashSet seen;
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
