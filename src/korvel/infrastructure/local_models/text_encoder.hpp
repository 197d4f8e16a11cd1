// Local models that run in-process: a text encoder (one vector per text) and a pair scorer (one
// relevance logit per text pair).
//
// A model lives in a folder `<models_dir>/<name>/` holding a TorchScript module (`model.pt`,
// whose forward takes input ids, attention mask and, when it declares a third input, segment
// ids, and gives `[n, d]` embeddings or `[n]` logits), its WordPiece vocabulary (`vocab.txt`) and
// a small JSON config (`config.json`: "lower_case", "max_length"). Nothing is downloaded: a
// missing model is a failed load. Inference is blocking: run it on a worker thread.
//
//   LocalModelSettings settings{.models_dir = "/srv/models"};
//   std::shared_ptr<TextEncoder> encoder = load_text_encoder("mini-lm", settings);
//   std::vector<std::string> texts = {"likes tea", "drinks coffee"};
//   auto vectors = co_await async::to_thread([encoder, texts] { return encoder->encode(texts); });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::infrastructure::local_models {

struct LocalModelSettings {
  std::string models_dir = "models";
  int intra_op_threads = 1;  // threads one inference may use
};

class TextEncoder {
 public:
  virtual ~TextEncoder() = default;
  // One vector per text, in input order, from one model call. Blocking.
  virtual std::vector<std::vector<double>> encode(const std::vector<std::string>& texts) const = 0;
  // The length of every vector.
  virtual std::int64_t dimension() const = 0;
};

class PairScorer {
 public:
  virtual ~PairScorer() = default;
  // One logit per (first, second) pair, in input order, from one model call. Blocking.
  virtual std::vector<double> score(
      const std::vector<std::pair<std::string, std::string>>& pairs) const = 0;
};

// Whether the local model runtime is compiled in and its module (libkorvel_torch.so, beside
// libkorvel) opens; tried once per process. While a probe set by `set_runtime_probe` is in place,
// the probe decides instead.
bool runtime_available();
// Replaces the runtime probe (tests); an empty function restores the build's answer.
void set_runtime_probe(std::function<bool()> probe);

// The folder of model `name` below `settings.models_dir`. ValueError for an empty name, an
// absolute one, or one with a ".." part: names never reach outside the models folder.
std::filesystem::path model_folder(const LocalModelSettings& settings, const std::string& name);

// The models, loaded from their folders on `device` (absent: the default, the CPU). Raises
// foundation::ModelLibraryMissingError when the runtime is not available, ValueError for a bad
// name or config, OSError for missing files, and RuntimeError when the module cannot be loaded
// or run.
std::shared_ptr<TextEncoder> load_text_encoder(const std::string& name,
                                               const LocalModelSettings& settings,
                                               std::optional<std::string> device = std::nullopt);
std::shared_ptr<PairScorer> load_pair_scorer(const std::string& name,
                                             const LocalModelSettings& settings,
                                             std::optional<std::string> device = std::nullopt);

}  // namespace korvel::infrastructure::local_models
