#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "korvel/async/async.hpp"
#include "korvel/runtime/knowledge/loaders/docx_loader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/xml_tree_size.hpp"
#include "korvel/runtime/knowledge/loaders/pdf.hpp"
#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"
#include "temp_dir.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

// The documents written by real tools, made once per process into a temporary folder that is
// removed when the process ends.
const std::filesystem::path& documents() {
  static const TempDir folder;
  static const std::filesystem::path dir = [] {
    std::filesystem::path out = folder.file("documents");
    std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "make_documents.py";
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_documents.py failed");
    return out;
  }();
  return dir;
}

std::string doc(const std::string& name) { return (documents() / name).string(); }

LoaderOptions confined() { return {.allowed_roots = {documents().string()}}; }

// The message of the ValueError that loading `name` raises; a test failure when it loads.
std::string refusal(Loader& loader, const std::string& name) {
  try {
    async::run(loader.load(doc(name)));
  } catch (const ValueError& error) {
    return error.what();
  }
  ADD_FAILURE() << name << " loaded";
  return {};
}

TEST(PDFLoader, JoinsPagesAndTakesTheInfoTitle) {
  PDFLoader loader(confined());
  for (std::string name : {"report.pdf", "streams.pdf"}) {
    SCOPED_TRACE(name);
    auto loaded = async::run(loader.load(doc(name)));
    EXPECT_EQ(loaded.content, "Intro\n\n\n\nEnd");
    EXPECT_EQ(loaded.title, "Quarterly Report");
    EXPECT_EQ(loaded.metadata, (Value{{"path", doc(name)}, {"loader", "pdf"}, {"pages", 3}}));
  }
  auto scan = async::run(loader.load(doc("scan.pdf")));
  EXPECT_EQ(scan.content, "");
  EXPECT_EQ(scan.title, "untitled");  // the writer's own default Title
  EXPECT_EQ(scan.metadata["pages"], 1);
  PDFLoader few({.allowed_roots = {documents().string()}, .max_pdf_pages = 2});
  EXPECT_THROW(async::run(few.load(doc("report.pdf"))), ValueError);
  EXPECT_THROW(async::run(loader.load(doc("book.xlsx"))), ValueError);
}

TEST(DOCXLoader, ReadsBodyParagraphsAndTableCellsOnly) {
  DOCXLoader loader(confined());
  auto loaded = async::run(loader.load(doc("memo.docx")));
  EXPECT_EQ(loaded.content, "First\n\nTab\tafter\nnext line\ncell A\ncell B\nSecond");
  EXPECT_EQ(loaded.title, "memo");
  EXPECT_EQ(loaded.metadata, (Value{{"path", doc("memo.docx")}, {"loader", "docx"}}));
}

TEST(XLSXLoader, WritesSheetsWithStoredValues) {
  XLSXLoader loader(confined());
  auto book = async::run(loader.load(doc("book.xlsx")));
  EXPECT_EQ(book.content,
            "# Data\nname, when, ok\ntea, 2024-03-05 14:30:00, True\n3, 2.5, False\n"
            "06:15:30, 1000, \n\n# Empty\n\n\n# Later\n, \n, \n, x");
  EXPECT_EQ(book.title, "book");
  EXPECT_EQ(book.metadata, (Value{{"path", doc("book.xlsx")}, {"loader", "xlsx"}}));
  auto written = async::run(loader.load(doc("written.xlsx")));
  EXPECT_EQ(written.content, "# Nums\nshared, 7, 2020-01-02 03:04:05, 12\n14, ab, #DIV/0!, False");
  // Dates kept as ISO text: a date alone reads as its midnight.
  auto iso = async::run(loader.load(doc("iso.xlsx")));
  EXPECT_EQ(
      iso.content,
      "# Iso\n2024-03-05 14:30:00.250000, 2024-03-05 00:00:00, 06:15:30, 2024-03-05 14:30:00");
  // The same workbooks with the main namespace bound to a prefix ("x:worksheet").
  EXPECT_EQ(async::run(loader.load(doc("prefixed-book.xlsx"))).content, book.content);
  EXPECT_EQ(async::run(loader.load(doc("prefixed-written.xlsx"))).content, written.content);
}

// A date-styled serial shows as a date only where the date has a four-digit year; past that (an
// amount typed into a date column, or any number a hostile file holds) the cell shows as its
// number and the rest of the workbook loads.
TEST(XLSXLoader, ShowsSerialDatesWithinFourDigitYearsAndOtherSerialsAsNumbers) {
  XLSXLoader loader(confined());
  const std::pair<std::string, std::string> shown[] = {
      {"first-day", "0001-01-01 00:00:00"},
      {"last-moment", "9999-12-31 23:59:59.991000"},
      {"year-0", "-693594"},
      {"year-10000", "2958466"},
      {"rounds-to-10000", "2958465.999999999"},
      {"huge", "1.2e+20"},
      {"negative-huge", "-1.2e+20"},
      {"inf", "inf"},
      {"nan", "nan"},
  };
  for (const auto& [name, text] : shown) {
    SCOPED_TRACE(name);
    EXPECT_EQ(async::run(loader.load(doc("serial-" + name + ".xlsx"))).content,
              "# Data\n" + text + "\n\n# Empty\n\n\n# Later\n, \n, \n, x");
  }
}

TEST(OfficeLoaders, RefuseHostileArchives) {
  DOCXLoader loader(confined());
  const std::pair<std::string, std::string> cases[] = {
      {"bomb.docx", "uncompressed bytes"},
      {"many.docx", "entries"},
      {"lying.docx", ""},
      {"entities.docx", "DTD"},
      {"external.docx", "DTD"},
  };
  for (const auto& [name, words] : cases) {
    SCOPED_TRACE(name);
    try {
      async::run(loader.load(doc(name)));
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
    }
  }
  DOCXLoader small({.allowed_roots = {documents().string()}, .max_uncompressed_bytes = 1 << 20});
  EXPECT_THROW(async::run(small.load(doc("lying.docx"))), ValueError);
  XLSXLoader xlsx(confined());
  EXPECT_THROW(async::run(xlsx.load(doc("not-a-zip.xlsx"))), ValueError);
  // One cell in the last row and column would widen the range to gigabytes of separators.
  try {
    async::run(xlsx.load(doc("far.xlsx")));
    ADD_FAILURE() << "loaded";
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("1048576 rows and 16384 columns"), std::string::npos)
        << error.what();
  }
  // A reference past a machine word is refused like any other out of range, not left to block
  // the cells after it.
  const std::pair<std::string, std::string> references[] = {
      {"long-column.xlsx", "ZZZZZZZZZZZZZZ1"},
      {"long-row.xlsx", "B99999999999999999999"},
  };
  for (const auto& [name, reference] : references) {
    SCOPED_TRACE(name);
    try {
      async::run(xlsx.load(doc(name)));
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "XLSX cell reference out of range: " + reference);
    }
  }
  try {
    async::run(xlsx.load(doc("missing.xlsx")));
    ADD_FAILURE() << "loaded";
  } catch (const FileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "XLSX source not found: " + doc("missing.xlsx"));
  }
}

// The count errs high, and low only for text that ends in '>': never below half the tree, or
// markup would be parsed past the cap.
TEST(XmlTreeSize, CountsTheNodesTheTreeMayHold) {
  struct Case {
    std::string xml;
    std::size_t nodes;  // what the tree holds: 1, 2, 4, 2, 3, 2, 2, 4
    std::size_t attributes;
  };
  const Case cases[] = {
      {"<a/>", 1, 0},
      {"<a>\n  <b x=\"1\" y='2'/>\n</a>", 4, 2},  // blank runs are counted, not kept
      {"<a>t<b/>u</a>", 4, 0},
      {"<a x=\">\" y=\"'\"><b/></a>", 2, 2},  // quotes may hold '>' and the other quote
      {"<a><!-- \" --><b/><b/><!-- \" --></a>", 5, 0},
      {"<a><![CDATA[<b x=\"1\">]]></a>", 4, 1},
      {"<a>x &amp; y</a>", 2, 0},
      {"<a>x><b/>y></a>", 2, 0},  // text that ends in '>' goes uncounted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const internal::XmlTreeSize size = internal::xml_tree_size(c.xml);
    EXPECT_EQ(size.nodes, c.nodes);
    EXPECT_EQ(size.attributes, c.attributes);
  }
  EXPECT_EQ(internal::xml_tree_size("").nodes, 0u);
  EXPECT_EQ(internal::xml_tree_size("text").nodes, 1u);
}

// What the host caps holds for the memory a document takes, not only for its inflated bytes.
TEST(OfficeLoaders, HoldTheirMemoryToTheCap) {
  const LoaderOptions capped{.allowed_roots = {documents().string()},
                             .max_uncompressed_bytes = 4 << 20};
  // Parts of empty elements inflate within the cap, but their trees would take eight times it.
  DOCXLoader docx(capped);
  XLSXLoader xlsx(capped);
  const std::pair<Loader*, std::string> trees[] = {
      {&docx, "empty-elements.docx"},
      {&xlsx, "empty-elements.xlsx"},
  };
  for (const auto& [loader, name] : trees) {
    SCOPED_TRACE(name);
    const std::string message = refusal(*loader, name);
    EXPECT_NE(message.find("holds 524294 XML nodes"), std::string::npos) << message;
  }
  // The same cap reads the ordinary documents as before.
  EXPECT_EQ(async::run(docx.load(doc("memo.docx"))).content,
            async::run(DOCXLoader(confined()).load(doc("memo.docx"))).content);
  EXPECT_EQ(async::run(xlsx.load(doc("book.xlsx"))).content,
            async::run(XLSXLoader(confined()).load(doc("book.xlsx"))).content);
  // Trees are counted while they are held: a sheet beside the workbook's own part passes the cap
  // that two sheets read one after the other keep.
  const std::string held = refusal(xlsx, "held-parts.xlsx");
  EXPECT_NE(held.find("part xl/worksheets/sheet1.xml holds"), std::string::npos) << held;
  EXPECT_EQ(async::run(xlsx.load(doc("sheet-after-sheet.xlsx"))).content,
            async::run(xlsx.load(doc("book.xlsx"))).content);
  // A hundred cells name one 64 KiB shared string: the text passes a 1 MiB cap at the sixteenth
  // row, and the sheet is refused there rather than once all of it is built.
  XLSXLoader small({.allowed_roots = {documents().string()}, .max_uncompressed_bytes = 1 << 20});
  const std::string passed = refusal(small, "one-string.xlsx");
  EXPECT_NE(passed.find("sheet Data spans 16 rows and 1 columns"), std::string::npos) << passed;
  EXPECT_EQ(async::run(XLSXLoader(confined()).load(doc("one-string.xlsx"))).content.size(),
            std::string_view("# Data\n").size() + 100 * 65537 - 1 +
                std::string_view("\n\n# Empty\n\n\n# Later\n, \n, \n, x").size());
}

}  // namespace
}  // namespace korvel::runtime::knowledge::loaders
