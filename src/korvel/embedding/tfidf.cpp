#include "korvel/embedding/tfidf.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <system_error>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_file.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::embedding {

namespace {

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The model's whitespace within ASCII: \t \n \v \f \r, U+001C..U+001F and space.
bool ascii_space(unsigned char c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20);
}

// Calls `emit(word)` for every word of `text`, in text order. Mostly-ASCII text takes a scan
// without allocations; other text goes through the Unicode split and full lower-casing.
template <class Emit>
void for_each_word(std::string_view text, Emit&& emit) {
  if (is_ascii(text)) {
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
      while (i < text.size() && ascii_space(static_cast<unsigned char>(text[i]))) ++i;
      const std::size_t start = i;
      bool upper = false;
      for (; i < text.size() && !ascii_space(static_cast<unsigned char>(text[i])); ++i) {
        upper |= text[i] >= 'A' && text[i] <= 'Z';
      }
      if (i - start < 2) continue;  // one-character pieces are no words
      if (!upper) {
        emit(text.substr(start, i - start));
        continue;
      }
      word.assign(text.substr(start, i - start));
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
      emit(std::string_view(word));
    }
    return;
  }
  for (const std::string& piece : unicode::split(text)) {
    // Length counts code points of the piece as split, before any case change.
    if (unicode::length(piece) > 1) emit(std::string_view(unicode::lower(piece)));
  }
}

std::string read_file(const std::string& path) {
  constexpr const char* kCannotRead = "cannot read TF-IDF model file";
  if (std::filesystem::is_directory(host::path_status(path, kCannotRead))) {
    host::raise_path_error(kCannotRead, path, std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    host::raise_path_error(kCannotRead, path, std::error_code(errno, std::generic_category()));
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    host::raise_path_error(kCannotRead, path, std::make_error_code(std::errc::io_error));
  }
  return text;
}

const Value& member_map(const Value& model, std::string_view key) {
  const Value& member = host::at_key(model, key);  // KeyError when missing
  if (!member.is_object()) {
    throw TypeError(fmt::format("TF-IDF model file: \"{}\" must be an object, got {}", key,
                                host::type_name(member)));
  }
  return member;
}

}  // namespace

std::vector<std::string> TFIDFEmbedding::tokenize(std::string_view text) {
  std::vector<std::string> words;
  for_each_word(text, [&](std::string_view word) { words.emplace_back(word); });
  return words;
}

async::Task<void> TFIDFEmbedding::fit(std::vector<std::string> corpus) {
  fit_now(corpus);
  co_return;
}

async::Task<std::vector<double>> TFIDFEmbedding::embed(std::string text) {
  // A text without any word would fix an empty vocabulary for good: it fits nothing.
  if (!fitted_ && !tokenize(text).empty()) fit_now({text});
  co_return vector_of(text);
}

async::Task<std::vector<std::vector<double>>> TFIDFEmbedding::batch(
    std::vector<std::string> texts) {
  if (!fitted_) {
    const bool any_word = std::any_of(texts.begin(), texts.end(),
                                      [](const std::string& t) { return !tokenize(t).empty(); });
    if (any_word) fit_now(texts);
  }
  std::vector<std::vector<double>> vectors;
  vectors.reserve(texts.size());
  for (const std::string& text : texts) vectors.push_back(vector_of(text));
  co_return vectors;
}

void TFIDFEmbedding::fit_now(const std::vector<std::string>& corpus) {
  // Document frequencies, words in the order they were first counted; within one text its
  // distinct words are counted in first-occurrence order.
  host::TextHashMap<std::size_t> index_of;
  std::vector<std::string> words;
  std::vector<std::size_t> df;
  std::vector<std::size_t> last_text;  // the last text that counted each word
  for (std::size_t t = 0; t < corpus.size(); ++t) {
    for_each_word(corpus[t], [&](std::string_view word) {
      auto found = index_of.find(word);
      if (found == index_of.end()) {
        found = index_of.emplace(std::string(word), words.size()).first;
        words.emplace_back(word);
        df.push_back(0);
        last_text.push_back(corpus.size());
      }
      const std::size_t i = found->second;
      if (last_text[i] != t) {
        last_text[i] = t;
        ++df[i];
      }
    });
  }

  std::vector<std::size_t> ranked(words.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  const std::size_t size =
      dimensions_ <= 0 ? 0 : std::min(words.size(), static_cast<std::size_t>(dimensions_));
  // Highest document frequency first; between equals, the word counted first.
  std::partial_sort(
      ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(size), ranked.end(),
      [&](std::size_t a, std::size_t b) { return df[a] != df[b] ? df[a] > df[b] : a < b; });
  std::vector<std::pair<std::string, std::int64_t>> vocab;
  vocab.reserve(size);
  for (std::size_t r = 0; r < size; ++r) {
    vocab.emplace_back(words[ranked[r]], static_cast<std::int64_t>(r));
  }
  const double n = static_cast<double>(corpus.size());
  std::vector<std::pair<std::string, double>> idf;
  idf.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    idf.emplace_back(std::move(words[i]), std::log(n / static_cast<double>(df[i] + 1)) + 1.0);
  }
  install(std::move(vocab), std::move(idf));
}

void TFIDFEmbedding::install(std::vector<std::pair<std::string, std::int64_t>> vocab,
                             std::vector<std::pair<std::string, double>> idf) {
  internal::WordIndex position_of(vocab);
  host::HashMap<std::string_view, double> idf_of;
  idf_of.reserve(idf.size());
  for (const auto& [word, weight] : idf) idf_of.insert_or_assign(word, weight);
  // A word the idf map lacks (only a loaded file can) weighs 1.0.
  std::vector<double> idf_at(vocab.size() > 0 ? static_cast<std::size_t>(dimensions_) : 0, 1.0);
  for (const auto& [word, position] : vocab) {
    if (auto found = idf_of.find(word); found != idf_of.end()) {
      idf_at[static_cast<std::size_t>(position)] = found->second;
    }
  }
  vocab_ = std::move(vocab);
  idf_ = std::move(idf);
  position_of_ = std::move(position_of);
  idf_at_ = std::move(idf_at);
  fitted_ = true;
}

std::vector<double> TFIDFEmbedding::vector_of(std::string_view text) const {
  std::vector<double> vector(dimensions_ > 0 ? static_cast<std::size_t>(dimensions_) : 0, 0.0);
  std::size_t total = 0;
  bool any_known = false;
  for_each_word(text, [&](std::string_view word) {
    ++total;  // every word counts in tf's denominator, known or not
    if (const auto position = position_of_.find(word)) {
      vector[*position] += 1.0;
      any_known = true;
    }
  });
  if (!any_known) return vector;
  double sum_of_squares = 0.0;
  for (std::size_t p = 0; p < vector.size(); ++p) {
    if (vector[p] == 0.0) continue;
    vector[p] = vector[p] / static_cast<double>(total) * idf_at_[p];
    sum_of_squares += vector[p] * vector[p];
  }
  const double norm = std::sqrt(sum_of_squares);
  if (norm > 0.0) {
    for (double& x : vector) x /= norm;
  }
  return vector;
}

void TFIDFEmbedding::save(const std::string& path) const {
  Value vocab = Value::object();
  for (const auto& [word, position] : vocab_) vocab[word] = position;
  Value idf = Value::object();
  for (const auto& [word, weight] : idf_) idf[word] = weight;
  const std::string text = json_dumps(Value{{"vocab", std::move(vocab)}, {"idf", std::move(idf)}});
  host::replace_file(path, text, "cannot write TF-IDF model file");
}

void TFIDFEmbedding::load(const std::string& path) {
  const Value model = json_loads(read_file(path));
  if (!model.is_object()) {
    throw TypeError(
        fmt::format("TF-IDF model file: expected an object, got {}", host::type_name(model)));
  }
  const Value& vocab_map = member_map(model, "vocab");
  const Value& idf_map = member_map(model, "idf");

  // An out-of-range position would write past the vector; a repeated one would merge words.
  std::vector<std::pair<std::string, std::int64_t>> vocab;
  vocab.reserve(vocab_map.size());
  std::vector<bool> taken(dimensions_ > 0 ? static_cast<std::size_t>(dimensions_) : 0, false);
  for (const auto& [word, position] : vocab_map.items()) {
    if (!host::is_int(position)) {
      throw TypeError(
          fmt::format("TF-IDF model file: the position of {} must be an integer, got {}",
                      host::repr_string(word), host::type_name(position)));
    }
    const std::int64_t p =
        position.is_number_unsigned() && position.get<std::uint64_t>() > INT64_MAX
            ? -1
            : position.get<std::int64_t>();
    if (p < 0 || p >= dimensions_ || taken[static_cast<std::size_t>(p)]) {
      throw ValueError(
          fmt::format("TF-IDF model file: the position of {} is {}, which is {} (dimensions {})",
                      host::repr_string(word), host::repr(position),
                      p >= 0 && p < dimensions_ ? "already taken" : "out of range", dimensions_));
    }
    taken[static_cast<std::size_t>(p)] = true;
    vocab.emplace_back(word, p);
  }
  std::vector<std::pair<std::string, double>> idf;
  idf.reserve(idf_map.size());
  for (const auto& [word, weight] : idf_map.items()) {
    if (!host::is_number(weight)) {
      throw TypeError(fmt::format("TF-IDF model file: the idf of {} must be a number, got {}",
                                  host::repr_string(word), host::type_name(weight)));
    }
    const double w = weight.get<double>();
    if (!std::isfinite(w)) {
      throw ValueError(fmt::format("TF-IDF model file: the idf of {} is {}, not a finite number",
                                   host::repr_string(word), host::repr(weight)));
    }
    idf.emplace_back(word, w);
  }
  install(std::move(vocab), std::move(idf));
}

}  // namespace korvel::embedding
