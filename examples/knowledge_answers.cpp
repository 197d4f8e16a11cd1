// A folder of documents to answers with citations: the program builds an engine from
// knowledge_answers.yaml (incremental ingestion), fits a local TF-IDF embedder on the folder's
// documents, ingests each of them (the loaders pick by extension), and answers three questions
// through the RAG orchestrator under the grounding policy. It prints each answer, the sources it
// cites (title and chunk) and the gate's verdict; then it ingests the folder again and shows that
// every document was unchanged and is still found.
//
//   knowledge_answers [config.yaml] [folder]
//
// Without a folder it writes a small corpus of its own into a temporary one: a Markdown file, an
// HTML page, a CSV table and a DOCX document. The model is the chat-completions endpoint at
// KNOWLEDGE_BASE_URL (with KNOWLEDGE_API_KEY and KNOWLEDGE_MODEL, "gpt-4-turbo" by default) when
// that is set, otherwise a scripted server this program starts on loopback, which answers from
// the context it is given and cites it.
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/interfaces/rag/adapters/knowledge.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/rag/orchestrator.hpp"
#include "korvel/runtime/knowledge/loaders/registry.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/runtime/model/cost/tracker.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "korvel/runtime/planning/query/rules.hpp"
#include "korvel/runtime/planning/retrieval/rules.hpp"
#include "scripted_model_server.hpp"

namespace {

using namespace korvel;
namespace fs = std::filesystem;
namespace knowledge = runtime::knowledge;
using Json = chat_engine::ScriptedModelServer::Json;

const std::vector<std::string> QUESTIONS = {"When was the Aldgate bridge built?",
                                            "How many minutes should green tea steep?",
                                            "Which volcano stands on Ross Island?"};

// --- The corpus the program writes when no folder is given ----------------------------------

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A DOCX is a ZIP archive of XML parts; these three are all a reader needs for the body text.
void write_docx(const fs::path& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& paragraph : paragraphs) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + paragraph + "</w:t></w:r></w:p>";
  }
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
       R"(</Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
       R"(</Relationships>)"},
      {"word/document.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>"},
  };
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, text] : parts) {
    // The archive reads the buffers when it is closed; `parts` outlives that.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot write " + name + " into " + path.string());
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

fs::path write_corpus() {
  const fs::path folder = fs::temp_directory_path() / ("korvel-knowledge-answers-" + host::uuid4());
  fs::create_directories(folder);
  write_text(folder / "tea.md",
             "# Brewing green tea\n\nGreen tea is brewed from unoxidised leaves of the camellia "
             "sinensis shrub. It should steep for two to three minutes in water of about 80 "
             "degrees Celsius; longer makes the cup bitter.\n");
  write_text(folder / "bridge.html",
             "<html><head><title>The Aldgate bridge</title></head><body><h1>The Aldgate "
             "bridge</h1><p>The Aldgate bridge over the river Wend was built in 1894 from "
             "granite quarried upstream.</p><p>It was widened in 1962.</p></body></html>\n");
  write_text(folder / "opening_hours.csv",
             "day,opens,closes\nMonday,09:00,18:00\nSaturday,10:00,14:00\nSunday,closed,closed\n");
  write_docx(folder / "volcanoes.docx",
             {"Volcanoes of the far south",
              "Mount Erebus is the southernmost active volcano on Earth and stands on Ross "
              "Island in Antarctica.",
              "Its lava lake has been active since at least 1972."});
  return folder;
}

// --- The scripted model ---------------------------------------------------------------------

std::string user_text(const Json& body) {
  const Json& messages = body["messages"];
  return messages.empty() ? "" : messages.back().value("content", "");
}

Json assistant(const std::string& content) { return {{"role", "assistant"}, {"content", content}}; }

// The lower-cased words of `text` longer than two letters.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (char c : std::string(text) + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (word.size() > 2) words.insert(word);
      word.clear();
    }
  }
  return words;
}

std::size_t shared_words(const std::set<std::string>& a, std::string_view text) {
  std::size_t shared = 0;
  for (const std::string& word : words_of(text)) shared += a.count(word);
  return shared;
}

// The text between `begin` and `end` in `text`, or empty when either is missing.
std::string between(const std::string& text, std::string_view begin, std::string_view end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return "";
  const std::size_t start = from + begin.size();
  const std::size_t to = text.find(end, start);
  return to == std::string::npos ? "" : text.substr(start, to - start);
}

// A judge's prompt: the share of the answer's words that the context holds.
Json judge(const std::string& prompt) {
  const std::set<std::string> context = words_of(between(prompt, "Context:\n", "\n\nAnswer: "));
  const std::set<std::string> answer = words_of(between(prompt, "\n\nAnswer: ", "\n\nRespond"));
  std::size_t held = 0;
  for (const std::string& word : answer) held += context.count(word);
  const double score = answer.empty() ? 0.0 : static_cast<double>(held) / answer.size();
  return assistant(fmt::format("score={:.2f}", score));
}

// An answering prompt: the sentence of the numbered context passages that shares the most words
// with the question, cited by its passage's number. A passage opens with "[n] (source: ...) ".
Json answer(const std::string& prompt) {
  constexpr std::string_view END = "END OF CONTEXT";
  const std::string context = between(prompt, "\n[1] ", END);
  const std::size_t end_at = prompt.find(END);
  const std::set<std::string> question =
      words_of(end_at == std::string::npos ? "" : prompt.substr(end_at + END.size()));
  std::string best;
  std::size_t best_shared = 0;
  int best_passage = 0;
  int passage = 0;
  std::istringstream lines("[1] " + context);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[" + std::to_string(passage + 1) + "] ", 0) == 0) {
      ++passage;
      line = line.substr(line.find(") ") + 2);
    }
    if (line.empty() || line[0] == '#') continue;  // a heading answers nothing
    std::istringstream sentences(line);
    for (std::string sentence; std::getline(sentences, sentence, '.');) {
      const std::size_t shared = shared_words(question, sentence);
      if (shared > best_shared) {
        best_shared = shared;
        best = sentence;
        best_passage = passage;
      }
    }
  }
  if (best_shared == 0) return assistant("INSUFFICIENT_EVIDENCE: the context does not say.");
  const std::size_t first = best.find_first_not_of(" ");
  return assistant(best.substr(first) + " [" + std::to_string(best_passage) + "].");
}

Json knowledge_script(const Json& body) {
  const std::string prompt = user_text(body);
  return prompt.find("score=X.XX") != std::string::npos ? judge(prompt) : answer(prompt);
}

// --- The program ----------------------------------------------------------------------------

struct Endpoint {
  std::string base_url;
  std::string api_key;
  std::string model;
  // What the model's calls cost, when it is known (the scripted server's: nothing).
  std::shared_ptr<runtime::model::cost::CostCalculator> price{};
};

// The embedder the knowledge runtime uses, counting the texts it embeds: a second ingest of
// unchanged documents must embed none of them.
class CountingEmbedder final : public embedding::EmbeddingProvider {
 public:
  explicit CountingEmbedder(std::shared_ptr<embedding::EmbeddingProvider> inner)
      : inner_(std::move(inner)) {}

  async::Task<std::vector<double>> embed(std::string text) override {
    ++texts_;
    co_return co_await inner_->embed(std::move(text));
  }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    texts_ += static_cast<std::int64_t>(texts.size());
    co_return co_await inner_->batch(std::move(texts));
  }
  std::int64_t dimensions() const override { return inner_->dimensions(); }
  bool needs_corpus_fit() const override { return inner_->needs_corpus_fit(); }
  bool is_fitted() const override { return inner_->is_fitted(); }

  std::int64_t texts_embedded() const { return texts_; }

 private:
  std::shared_ptr<embedding::EmbeddingProvider> inner_;
  std::int64_t texts_ = 0;
};

struct Document {
  std::string name;   // the file name, also the source id
  std::string title;  // the loader's title, else the file name
  Value spec;         // what the ingest request carries
};

// Every regular file of `folder`, loaded by the loader its extension picks, in name order.
async::Task<std::vector<Document>> load_folder(fs::path folder) {
  knowledge::loaders::LoaderRegistry loaders =
      knowledge::loaders::default_loader_registry({.allowed_roots = {folder.string()}});
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Document> documents;
  for (const fs::path& file : files) {
    knowledge::loaders::LoadedDocument loaded =
        co_await loaders.load_spec(Value{{"path", file.string()}});
    const std::string name = file.filename().string();
    std::string title = loaded.title.empty() ? name : loaded.title;
    documents.push_back({.name = name,
                         .title = title,
                         .spec = Value{{"id", name},
                                       {"content", std::move(loaded.content)},
                                       {"title", title},
                                       {"metadata", std::move(loaded.metadata)}}});
  }
  co_return documents;
}

// One source per document, so a chunk's source names its document.
async::Task<std::int64_t> ingest_one(std::shared_ptr<knowledge::KnowledgeRuntime> runtime,
                                     Document document) {
  knowledge::pipeline::KnowledgeIngestResult result = co_await runtime->ingest(
      {.documents = {document.spec}, .source_id = document.name, .source_title = document.title});
  if (result.status != "success") {
    throw RuntimeError("ingest of " + document.name + " failed: " + result.error.value_or(""));
  }
  co_return result.chunks_created;
}

std::shared_ptr<rag::RAGOrchestrator> build_rag(
    std::shared_ptr<knowledge::KnowledgeRuntime> runtime, const Endpoint& endpoint) {
  // The knowledge runtime is the orchestrator's one retrieval source.
  auto sources = std::make_shared<interfaces::rag::RetrievalRegistry>();
  sources->register_(std::make_shared<interfaces::rag::adapters::KnowledgeRetrieverAdapter>(
      std::make_shared<interfaces::rag::adapters::KnowledgeRuntimeEngine>(runtime)));
  // The model runtime answers only models its catalogue knows.
  namespace contracts = runtime::model::contracts;
  auto catalogue = std::make_shared<runtime::model::metadata::ModelMetadataRegistry>();
  catalogue->register_(std::make_shared<contracts::ModelInfo>(
      contracts::ModelInfo{.name = endpoint.model,
                           .provider = "openai",
                           .provider_model_id = endpoint.model,
                           .capabilities = {contracts::ModelCapability::CHAT}}));
  auto llm =
      std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
          .api_key = endpoint.api_key, .model = endpoint.model, .base_url = endpoint.base_url});
  auto models = std::make_shared<runtime::model::ModelRuntime>(
      runtime::model::ModelRuntimeParts{.metadata_registry = catalogue});
  if (endpoint.price) models->cost_tracker()->register_calculator(endpoint.price);
  namespace planning = runtime::planning;
  return std::make_shared<rag::RAGOrchestrator>(
      std::make_shared<planning::RAGPlanningRuntime>(
          std::make_shared<planning::query::RuleQueryPlanner>(),
          std::make_shared<planning::retrieval::RuleRetrievalPlanner>()),
      sources, std::make_shared<rag::PostRetrievalPipeline>(),
      std::make_shared<runtime::prompt::PromptRuntime>(), models, llm,
      rag::RAGOrchestratorOptions{.grounding = rag::GroundingPolicy{}});
}

// "<title> (chunk <n>)" for a retrieved candidate: its chunk id ends with the chunk's number
// within its source.
std::string cited_as(const interfaces::rag::RetrievalCandidate& candidate,
                     const std::map<std::string, std::string>& titles) {
  const std::string chunk_id = host::str_form(candidate.metadata.value("chunk_id", Value("")));
  const std::string source = host::str_form(candidate.metadata.value("document_id", Value("")));
  const auto title = titles.find(source);
  return (title != titles.end() ? title->second : source) + " (chunk " +
         chunk_id.substr(chunk_id.rfind(':') + 1) + ")";
}

async::Task<void> answer_all(core::Engine& engine, fs::path folder, Endpoint endpoint) {
  // The container builds the knowledge runtime at its first use, over the embedder registered
  // here: TF-IDF needs its vocabulary from the corpus before the first chunk is embedded.
  std::vector<Document> documents = co_await load_folder(folder);
  auto tfidf = std::make_shared<embedding::TFIDFEmbedding>(256);
  std::vector<std::string> texts;
  for (const Document& document : documents)
    texts.push_back(host::str_form(document.spec["content"]));
  co_await tfidf->fit(texts);
  auto embedder = std::make_shared<CountingEmbedder>(tfidf);
  engine.container().register_factory<embedding::EmbeddingProvider>(
      [embedder] { return embedder; });
  auto runtime = engine.container().get<knowledge::KnowledgeRuntime>("knowledge_runtime");

  std::map<std::string, std::string> titles;
  std::cout << "ingesting " << folder.string() << "\n";
  for (const Document& document : documents) {
    titles[document.name] = document.title;
    std::int64_t chunks = co_await ingest_one(runtime, document);
    std::cout << "  " << document.name << ": " << chunks
              << (chunks == 1 ? " chunk\n" : " chunks\n");
  }

  std::shared_ptr<rag::RAGOrchestrator> rag = build_rag(runtime, endpoint);
  for (const std::string& question : QUESTIONS) {
    rag::RAGResult result = co_await rag->query(
        question, {.top_k = 3,
                   .policy = runtime::planning::retrieval::SourceSelectionPolicy{
                       .allowed_providers = std::vector<std::string>{"knowledge"}}});
    std::cout << "\n> " << question << "\n  answer: " << result.answer << "\n";
    // The citations name the prompt's passages, numbered from 1 in `sources` order.
    for (const rag::Citation& citation : rag::parse_citations(result.answer)) {
      if (!citation.number || *citation.number < 1 ||
          *citation.number > static_cast<std::int64_t>(result.sources.size())) {
        continue;
      }
      std::cout << "  [" << *citation.number << "] "
                << cited_as(*result.sources[*citation.number - 1], titles) << "\n";
    }
    const rag::GroundingReport& gate = *result.grounding;
    std::cout << "  gate: " << gate.reason << ", faithfulness "
              << (gate.faithfulness ? host::str_form(Value(*gate.faithfulness)) : "none")
              << ", regenerations " << gate.attempts << "\n";
  }

  // A second ingest of the same files finds every chunk's text as stored and embeds nothing.
  std::cout << "\ningesting " << folder.string() << " again\n";
  for (const Document& document : documents) {
    const std::int64_t embedded_before = embedder->texts_embedded();
    const std::int64_t chunks = co_await ingest_one(runtime, document);
    const std::int64_t embedded = embedder->texts_embedded() - embedded_before;
    std::vector<knowledge::RagChunk> found =
        co_await runtime->rag_chunks(host::str_form(document.spec["content"]), 5);
    const bool still_found = std::any_of(found.begin(), found.end(), [&](const auto& chunk) {
      return chunk.document_id == document.name;
    });
    std::cout << "  " << document.name << ": "
              << (embedded == 0 ? "unchanged"
                                : std::to_string(embedded) + " of " + std::to_string(chunks) +
                                      " chunk(s) embedded again")
              << ", " << (still_found ? "still found" : "error: no longer found") << "\n";
  }
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path config_path = argc > 1 ? argv[1] : "examples/knowledge_answers.yaml";
  const bool own_corpus = argc <= 2;
  Endpoint endpoint{environment("KNOWLEDGE_BASE_URL"), environment("KNOWLEDGE_API_KEY"),
                    environment("KNOWLEDGE_MODEL")};
  if (endpoint.model.empty()) endpoint.model = "gpt-4-turbo";
  std::optional<chat_engine::ScriptedModelServer> scripted;
  if (endpoint.base_url.empty()) {
    scripted.emplace(knowledge_script);
    endpoint.base_url = scripted->base_url();
    endpoint.api_key = "scripted-key";
    endpoint.price = std::make_shared<chat_engine::ScriptedPrice>();
    std::cout << "(model: scripted server at " << endpoint.base_url << ")\n";
  } else {
    std::cout << "(model: " << endpoint.base_url << ")\n";
  }
  int status = 0;
  fs::path folder;
  try {
    folder = own_corpus ? write_corpus() : fs::canonical(argv[2]);
    korvel::core::Engine engine({.config_path = config_path.string()});
    korvel::async::run(engine.scoped(
        [&folder, &endpoint](korvel::core::Engine& e) { return answer_all(e, folder, endpoint); }));
  } catch (const std::exception& e) {
    std::cerr << "knowledge_answers: error: " << e.what() << "\n";
    status = 1;
  }
  if (own_corpus && !folder.empty()) fs::remove_all(folder);
  return status;
}
