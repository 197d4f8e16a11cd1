// TF-IDF model files from outside: `load` either installs a model whose vectors can be computed
// (every position inside the vector) or raises one of its documented errors and keeps the model.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"

namespace {

std::filesystem::path scratch_file() {
  return std::filesystem::temp_directory_path() /
         ("korvel_tfidf_fuzz_" + std::to_string(::getpid()) + ".json");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = scratch_file();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  korvel::embedding::TFIDFEmbedding model(8);
  try {
    model.load(path.string());
    // Embedding every vocabulary word touches every position the file named.
    std::string text;
    for (const auto& [word, position] : model.vocab()) text += word + " ";
    const auto vector = korvel::async::run(model.embed(text));
    if (vector.size() != 8) std::abort();
  } catch (const korvel::host::ValueError&) {
  } catch (const korvel::host::TypeError&) {
  } catch (const korvel::host::KeyError&) {
  }
  std::filesystem::remove(path);
  return 0;
}
