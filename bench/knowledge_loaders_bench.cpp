// Costs of turning documents into text, of chunk enrichment and of overlap trimming.
//
// The documents are written here, once, into a temporary folder: BM_LoadCsv reads 200,000 rows
// of 4 cells (goal at least 150 MB/s), BM_LoadXlsx 10 sheets of 10,000 rows of 10 cells, numbers
// and shared strings (goal at least 2 million cells/s), BM_LoadDocx 2,000 paragraphs (goal at
// least 500,000 paragraphs/s), BM_LoadPdf 100 pages of text (goal within 1.2 times
// BM_PopplerTextFloor, the reader's own page-text loop over the same file), BM_LoadCsvQuotedCell
// one quoted cell of 4-byte characters between "" escapes, of 15,000 and of 60,000 pieces (goal:
// the same MB/s at both sizes, the cell read in time linear in its length). Loads read and parse
// on a worker thread, so their rates are taken over the process's CPU time (the machine the
// figures come from is shared; the wall-clock time is shown beside it). BM_EnrichBatch enriches
// 1,000 chunks of about 600 characters (goal at least 20 MB/s); BM_TrimOverlap compares a pair of
// 1,000-character texts under a 100-character window (goal under 50 us), with no overlap (every
// length tried) and with a 60-character one. KORVEL_BENCH_KEEP_DOCUMENTS=1 keeps the documents
// for reading them with other tools.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/runtime/knowledge/enrichment.hpp"
#include "korvel/runtime/knowledge/loaders/loaders.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"

namespace {

namespace kl = korvel::runtime::knowledge::loaders;
namespace kk = korvel::runtime::knowledge;

constexpr int CSV_ROWS = 200'000;
constexpr int XLSX_SHEETS = 10;
constexpr int XLSX_ROWS = 10'000;
constexpr int XLSX_COLUMNS = 10;
constexpr int DOCX_PARAGRAPHS = 2'000;
constexpr int PDF_PAGES = 100;

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "tea",   "harbour", "Lisbon", "invoice", "quarterly", "river",  "engine", "Maria",
      "green", "report",  "north",  "value",   "shipment",  "garden", "Oslo",   "ledger"};
  return list;
}

// `count` words drawn from the list, blank-separated, the same on every run.
std::string sentence(std::mt19937& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += words()[random() % words().size()];
  }
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A ZIP archive of the given parts, deflated as office programs write them.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, bytes] : parts) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("cannot add " + name);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::string csv_document() {
  std::mt19937 random(1);
  std::string text = "id,name,amount,note\n";
  for (int row = 0; row < CSV_ROWS; ++row) {
    text +=
        fmt::format("{},{},{}.{:02},\"{}, {}\"\n", row, words()[random() % words().size()],
                    random() % 10'000, random() % 100, sentence(random, 3), sentence(random, 2));
  }
  return text;
}

std::string column_name(int column) { return std::string(1, static_cast<char>('A' + column)); }

void write_xlsx(const std::filesystem::path& path) {
  std::mt19937 random(2);
  std::vector<std::string> shared;
  for (int i = 0; i < 1'000; ++i) shared.push_back(sentence(random, 2));
  std::vector<std::pair<std::string, std::string>> parts;
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
  std::string sheets,
      rels =
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int s = 1; s <= XLSX_SHEETS; ++s) {
    types += fmt::format(
        R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
        s);
    sheets += fmt::format(R"(<sheet name="Sheet{0}" sheetId="{0}" r:id="rId{0}"/>)", s);
    rels += fmt::format(
        R"(<Relationship Id="rId{0}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{0}.xml"/>)",
        s);
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    for (int row = 1; row <= XLSX_ROWS; ++row) {
      sheet += fmt::format(R"(<row r="{}">)", row);
      for (int column = 0; column < XLSX_COLUMNS; ++column) {
        std::string ref = column_name(column) + std::to_string(row);
        if (column % 2 == 0) {
          sheet += fmt::format(R"(<c r="{}" t="s"><v>{}</v></c>)", ref, random() % shared.size());
        } else if (column % 4 == 1) {
          sheet += fmt::format(R"(<c r="{}"><v>{}</v></c>)", ref, random() % 100'000);
        } else {
          sheet += fmt::format(R"(<c r="{}"><v>{}.{}</v></c>)", ref, random() % 1'000,
                               random() % 1'000 + 1);
        }
      }
      sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    parts.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", s), std::move(sheet));
  }
  types += "</Types>";
  rels += fmt::format(
      R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
      "</Relationships>",
      XLSX_SHEETS + 1);
  std::string strings = fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{0}" uniqueCount="{0}">)",
      shared.size());
  for (const auto& text : shared) strings += "<si><t>" + text + "</t></si>";
  strings += "</sst>";
  parts.emplace_back("[Content_Types].xml", std::move(types));
  parts.emplace_back(
      "_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      "</Relationships>");
  parts.emplace_back(
      "xl/workbook.xml",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
          sheets + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", std::move(rels));
  parts.emplace_back("xl/sharedStrings.xml", std::move(strings));
  write_zip(path, parts);
}

void write_docx(const std::filesystem::path& path) {
  std::mt19937 random(3);
  std::string body =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  for (int i = 0; i < DOCX_PARAGRAPHS; ++i) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + sentence(random, 12) +
            " </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + sentence(random, 4) +
            "</w:t></w:r></w:p>";
  }
  body += "</w:body></w:document>";
  write_zip(
      path,
      {{"[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
        "</Types>"},
       {"_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
        "</Relationships>"},
       {"word/document.xml", body}});
}

// A PDF of pages with 40 lines of Helvetica text each, with its cross-reference table.
void write_pdf(const std::filesystem::path& path) {
  std::mt19937 random(4);
  std::vector<std::string> objects;  // object i + 1
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int page = 0; page < PDF_PAGES; ++page) kids += fmt::format("{} 0 R ", 4 + 2 * page);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, PDF_PAGES));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int page = 0; page < PDF_PAGES; ++page) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        ">> /Contents {} 0 R >>",
        5 + 2 * page));
    std::string stream = "BT /F1 11 Tf 14 TL 56 740 Td\n";
    for (int line = 0; line < 40; ++line) stream += "(" + sentence(random, 11) + ") Tj T*\n";
    stream += "ET";
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  write_file(path, pdf);
}

// The folder of documents, written on first use and removed at exit.
struct Documents {
  std::filesystem::path dir;
  Documents() {
    dir = std::filesystem::temp_directory_path() / fmt::format("korvel_loaders_bench_{}", getpid());
    std::filesystem::create_directories(dir);
    write_file(dir / "table.csv", csv_document());
    write_xlsx(dir / "book.xlsx");
    write_docx(dir / "memo.docx");
    write_pdf(dir / "report.pdf");
  }
  ~Documents() {
    if (!std::getenv("KORVEL_BENCH_KEEP_DOCUMENTS")) std::filesystem::remove_all(dir);
  }
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
  kl::LoaderOptions options() const { return {.allowed_roots = {dir.string()}}; }
};

const Documents& documents() {
  static const Documents instance;
  return instance;
}

template <typename LoaderType>
void load_repeatedly(benchmark::State& state, const std::string& name) {
  LoaderType loader(documents().options());
  std::string path = documents()(name);
  std::size_t size = 0;
  for (auto _ : state) {
    auto loaded = korvel::async::run(loader.load(path));
    size = loaded.content.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["content_bytes"] = static_cast<double>(size);
}

void BM_LoadCsv(benchmark::State& state) {
  load_repeatedly<kl::CSVLoader>(state, "table.csv");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(
                                                   documents()("table.csv"))));
}
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A header and one quoted cell of `state.range(0)` pieces (a 4-byte character, ""), written
// apart from the documents above since its size varies.
void BM_LoadCsvQuotedCell(benchmark::State& state) {
  std::string text = "h\n\"";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "\xF0\x9F\x98\x80\"\"";
  text += "\"\n";
  const std::string name = fmt::format("quoted-{}.csv", state.range(0));
  write_file(documents()(name), text);
  load_repeatedly<kl::CSVLoader>(state, name);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadCsvQuotedCell)
    ->Arg(15'000)
    ->Arg(60'000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_LoadXlsx(benchmark::State& state) {
  load_repeatedly<kl::XLSXLoader>(state, "book.xlsx");
  state.counters["cells_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * XLSX_SHEETS * XLSX_ROWS * XLSX_COLUMNS,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadXlsx)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LoadDocx(benchmark::State& state) {
  load_repeatedly<kl::DOCXLoader>(state, "memo.docx");
  state.counters["paragraphs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * DOCX_PARAGRAPHS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadDocx)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LoadPdf(benchmark::State& state) { load_repeatedly<kl::PDFLoader>(state, "report.pdf"); }
BENCHMARK(BM_LoadPdf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The reader alone: the file read into memory, the document opened and every page's text taken
// in the same layout, on the calling thread.
void BM_PopplerTextFloor(benchmark::State& state) {
  std::string path = documents()("report.pdf");
  for (auto _ : state) {
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    std::string data = bytes.str();
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    std::size_t size = 0;
    for (int i = 0; i < document->pages(); ++i) {
      std::unique_ptr<poppler::page> page(document->create_page(i));
      size +=
          page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8().size();
    }
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_PopplerTextFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_EnrichBatch(benchmark::State& state) {
  std::mt19937 random(5);
  std::vector<korvel::runtime::knowledge::contracts::KnowledgeChunk> chunks;
  std::int64_t bytes = 0;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    std::string content = sentence(random, 50) + ". Maria Lopez met New York Harbour staff.\n" +
                          sentence(random, 40) + ".";
    bytes += static_cast<std::int64_t>(content.size());
    chunks.push_back({.id = std::to_string(i), .content = std::move(content)});
  }
  kk::BasicEnrichmentProvider provider;
  for (auto _ : state) benchmark::DoNotOptimize(provider.enrich(chunks));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EnrichBatch)->Arg(1000)->Unit(benchmark::kMillisecond);

// Argument 0: no overlap, so every length of the window is measured; 1: the text opens with the
// last 60 characters of the previous one.
void BM_TrimOverlap(benchmark::State& state) {
  std::mt19937 random(6);
  std::string previous, text;
  while (previous.size() < 1000) previous += sentence(random, 1) + ' ';
  previous.resize(1000);
  text = state.range(0) == 1 ? previous.substr(940) : std::string();
  while (text.size() < 1000) text += sentence(random, 1) + ' ';
  text.resize(1000);
  // Upper case shares little but blanks with the lower-case previous text.
  if (state.range(0) == 0)
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  korvel::runtime::knowledge::processing::PostProcessingConfig config;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        korvel::runtime::knowledge::processing::trim_overlap(text, previous, config));
  }
}
BENCHMARK(BM_TrimOverlap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
