#include "korvel/infrastructure/local_models/internal/torch_models.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/local_models/internal/torch_bridge.hpp"
#include "korvel/infrastructure/local_models/wordpiece.hpp"

namespace korvel::infrastructure::local_models::internal {

namespace {

std::filesystem::path existing(const std::filesystem::path& path) {
  constexpr const char* kCannotRead = "cannot read model file";
  if (!std::filesystem::is_regular_file(host::path_status(path, kCannotRead))) {
    host::raise_path_error(kCannotRead, path,
                           std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return path;
}

WordPieceOptions read_config(const std::filesystem::path& folder) {
  std::ifstream file(existing(folder / "config.json"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const Value config = json_loads(text, {.max_depth = 16, .max_bytes = 1 << 20});
  if (!config.is_object()) throw ValueError("config.json must hold an object");
  WordPieceOptions options;
  if (const Value* lower = host::find_key(config, "lower_case"))
    options.lower_case = host::as_bool(*lower);
  if (const Value* length = host::find_key(config, "max_length")) {
    const std::int64_t max_length = host::as_int(*length);
    if (max_length < 3)
      throw ValueError(fmt::format("max_length must be at least 3, got {}", max_length));
    options.max_length = static_cast<std::size_t>(max_length);
  }
  return options;
}

// A model folder opened: its tokenizer and its module.
struct OpenedModel {
  WordPiece tokenizer;
  std::shared_ptr<TorchModule> module;
};

OpenedModel open_model(const std::filesystem::path& folder, const LocalModelSettings& settings,
                       const std::optional<std::string>& device) {
  WordPiece tokenizer =
      WordPiece::from_file(existing(folder / "vocab.txt").string(), read_config(folder));
  const std::string module_path = existing(folder / "model.pt").string();
  try {
    return {std::move(tokenizer),
            load_torch_module(module_path, device.value_or(""), settings.intra_op_threads)};
  } catch (const std::runtime_error& error) {
    throw RuntimeError(fmt::format("cannot load model {}: {}", module_path, error.what()));
  }
}

// Runs one forward call over `encodings`, padded to the longest; the output and its shape.
std::vector<double> run(const OpenedModel& model, const std::vector<Encoding>& encodings,
                        std::vector<std::int64_t>& shape) {
  std::size_t columns = 0;
  for (const Encoding& e : encodings) columns = std::max(columns, e.input_ids.size());
  const std::size_t rows = encodings.size();
  std::vector<std::int64_t> ids(rows * columns, model.tokenizer.pad_id());
  std::vector<std::int64_t> mask(rows * columns, 0), segments(rows * columns, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const Encoding& e = encodings[r];
    std::copy(e.input_ids.begin(), e.input_ids.end(),
              ids.begin() + static_cast<std::ptrdiff_t>(r * columns));
    std::copy(e.attention_mask.begin(), e.attention_mask.end(),
              mask.begin() + static_cast<std::ptrdiff_t>(r * columns));
    std::copy(e.token_type_ids.begin(), e.token_type_ids.end(),
              segments.begin() + static_cast<std::ptrdiff_t>(r * columns));
  }
  try {
    return model.module->forward(ids, mask, segments, static_cast<std::int64_t>(rows),
                                 static_cast<std::int64_t>(columns), shape);
  } catch (const std::runtime_error& error) {
    throw RuntimeError(fmt::format("local model inference failed: {}", error.what()));
  }
}

class TorchEncoder : public TextEncoder {
 public:
  explicit TorchEncoder(OpenedModel model) : model_(std::move(model)) {
    dimension_ = static_cast<std::int64_t>(encode({""}).front().size());
  }

  std::vector<std::vector<double>> encode(const std::vector<std::string>& texts) const override {
    if (texts.empty()) return {};
    std::vector<Encoding> encodings;
    encodings.reserve(texts.size());
    for (const std::string& text : texts) encodings.push_back(model_.tokenizer.encode(text));
    std::vector<std::int64_t> shape;
    const std::vector<double> flat = run(model_, encodings, shape);
    if (shape.size() != 2 || shape[0] != static_cast<std::int64_t>(texts.size())) {
      throw RuntimeError(
          fmt::format("an encoder must give one row per text ([{}, d]), got {} dimensions",
                      texts.size(), shape.size()));
    }
    std::vector<std::vector<double>> rows;
    const auto width = static_cast<std::size_t>(shape[1]);
    for (std::size_t r = 0; r < texts.size(); ++r) {
      rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(r * width),
                        flat.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    }
    return rows;
  }

  std::int64_t dimension() const override { return dimension_; }

 private:
  OpenedModel model_;
  std::int64_t dimension_ = 0;
};

class TorchScorer : public PairScorer {
 public:
  explicit TorchScorer(OpenedModel model) : model_(std::move(model)) {}

  std::vector<double> score(
      const std::vector<std::pair<std::string, std::string>>& pairs) const override {
    if (pairs.empty()) return {};
    std::vector<Encoding> encodings;
    encodings.reserve(pairs.size());
    for (const auto& [first, second] : pairs) {
      encodings.push_back(model_.tokenizer.encode_pair(first, second));
    }
    std::vector<std::int64_t> shape;
    std::vector<double> logits = run(model_, encodings, shape);
    const bool one_per_pair = (shape.size() == 1 || (shape.size() == 2 && shape[1] == 1)) &&
                              shape[0] == static_cast<std::int64_t>(pairs.size());
    if (!one_per_pair) throw RuntimeError("a pair scorer must give one logit per pair");
    return logits;
  }

 private:
  OpenedModel model_;
};

}  // namespace

std::shared_ptr<TextEncoder> load_torch_encoder(const std::filesystem::path& folder,
                                                const LocalModelSettings& settings,
                                                std::optional<std::string> device) {
  return std::make_shared<TorchEncoder>(open_model(folder, settings, device));
}

std::shared_ptr<PairScorer> load_torch_scorer(const std::filesystem::path& folder,
                                              const LocalModelSettings& settings,
                                              std::optional<std::string> device) {
  return std::make_shared<TorchScorer>(open_model(folder, settings, device));
}

}  // namespace korvel::infrastructure::local_models::internal
