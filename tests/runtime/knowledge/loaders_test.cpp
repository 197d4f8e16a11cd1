#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "korvel/async/async.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"
#include "korvel/runtime/knowledge/loaders/html.hpp"
#include "korvel/runtime/knowledge/loaders/internal/csv_reader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"
#include "korvel/runtime/knowledge/loaders/json_loader.hpp"
#include "korvel/runtime/knowledge/loaders/registry.hpp"
#include "korvel/runtime/knowledge/loaders/text.hpp"
#include "korvel/runtime/knowledge/loaders/web.hpp"
#include "runtime/knowledge/loader_support.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

using test::ScratchFolder;

class Recorder : public Loader {
 public:
  std::string seen;

 protected:
  async::Task<LoadedDocument> do_load(std::string source) override {
    seen = source;
    if (source == "boom.txt") throw KeyError("from the loader");
    co_return LoadedDocument{.content = "ok"};
  }
};

std::string message_of(const LoaderRegistry& registry, const Value& spec) {
  try {
    registry.resolve(spec);
  } catch (const ValueError& error) {
    return error.what();
  }
  return "(resolved)";
}

TEST(LoaderRegistry, ResolvesUrlBeforePathAndRefusesWithExactMessages) {
  LoaderRegistry registry;
  auto text = std::make_shared<Recorder>();
  auto web = std::make_shared<Recorder>();
  EXPECT_EQ(message_of(registry, Value{{"path", "a.txt"}}),
            "No loader for extension '.txt' (supported: )");
  EXPECT_EQ(message_of(registry, Value{{"url", "https://x.org"}}),
            "No web loader registered for 'url' specs");
  registry.register_extension(".TXT", text);
  registry.register_extension("..md", text);
  registry.register_web(web);

  struct Case {
    Value spec;
    std::shared_ptr<Loader> loader;
    std::string source;
  };
  const Case resolved[] = {
      {Value{{"url", "HTTPS://x.org/A"}, {"path", "a.txt"}}, web, "HTTPS://x.org/A"},
      {Value{{"url", ""}, {"path", "a.txt"}}, text, "a.txt"},
      {Value{{"url", nullptr}, {"path", "Notes.MD"}}, text, "Notes.MD"},
      {Value{{"path", "docs/x.txt/"}}, text, "docs/x.txt/"},
  };
  for (const auto& c : resolved) {
    SCOPED_TRACE(c.spec.dump());
    auto [loader, source] = registry.resolve(c.spec);
    EXPECT_EQ(loader, c.loader);
    EXPECT_EQ(source, c.source);
  }
  const std::pair<Value, std::string> refused[] = {
      {Value{{"url", "ftp://x.org/f"}, {"path", "a.txt"}},
       "Only http(s) URLs are supported, got: ftp://x.org/f"},
      {Value{{"url", "x.org/page"}}, "Only http(s) URLs are supported, got: x.org/page"},
      {Value{{"content", "inline"}}, "Document spec needs 'content', 'path' or 'url'"},
      {Value{{"path", ""}}, "Document spec needs 'content', 'path' or 'url'"},
      {Value{{"path", "archive.tar.gz"}}, "No loader for extension '.gz' (supported: md, txt)"},
      {Value{{"path", "memo."}}, "No loader for extension '.' (supported: md, txt)"},
      {Value{{"path", ".profile"}}, "No loader for extension '.' (supported: md, txt)"},
  };
  for (const auto& [spec, message] : refused) {
    SCOPED_TRACE(spec.dump());
    EXPECT_EQ(message_of(registry, spec), message);
  }

  auto replacement = std::make_shared<Recorder>();
  registry.register_extension("txt", replacement);
  EXPECT_EQ(registry.resolve(Value{{"path", "x.txt"}}).first, replacement);
  EXPECT_THROW(registry.register_web(nullptr), TypeError);
}

TEST(LoaderRegistry, LoadSpecPassesLoaderErrorsThroughUnchanged) {
  LoaderRegistry registry;
  auto loader = std::make_shared<Recorder>();
  registry.register_extension("txt", loader);
  EXPECT_EQ(async::run(registry.load_spec(Value{{"path", "a.txt"}})).content, "ok");
  EXPECT_THROW(async::run(registry.load_spec(Value{{"path", "boom.txt"}})), KeyError);
  loader->seen.clear();
  EXPECT_THROW(async::run(registry.load_spec(Value{{"path", "a.doc"}})), ValueError);
  EXPECT_EQ(loader->seen, "");
}

TEST(DefaultLoaderRegistry, SharesInstancesWithinOneRegistryOnly) {
  LoaderRegistry one = default_loader_registry();
  LoaderRegistry two = default_loader_registry();
  auto loader_of = [](const LoaderRegistry& r, const char* path) {
    return r.resolve(Value{{"path", path}}).first;
  };
  EXPECT_EQ(loader_of(one, "a.txt"), loader_of(one, "b.md"));
  EXPECT_EQ(loader_of(one, "a.txt"), loader_of(one, "c.markdown"));
  EXPECT_EQ(loader_of(one, "a.htm"), loader_of(one, "a.HTML"));
  EXPECT_NE(loader_of(one, "a.txt"), loader_of(two, "a.txt"));
  auto web_one =
      std::dynamic_pointer_cast<WebLoader>(one.resolve(Value{{"url", "https://a"}}).first);
  auto web_two =
      std::dynamic_pointer_cast<WebLoader>(two.resolve(Value{{"url", "https://a"}}).first);
  ASSERT_TRUE(web_one && web_two);
  EXPECT_NE(web_one->fetcher(), web_two->fetcher());
  EXPECT_EQ(message_of(one, Value{{"path", "old.doc"}}),
            "No loader for extension '.doc' (supported: "
            "csv, docx, htm, html, json, markdown, md, pdf, txt, xlsx)");
}

TEST(LoaderPaths, NormalFormAndTitleStem) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"docs//guide/./intro.md", "docs/guide/intro.md", "intro"},
      {"./docs//manual.pdf", "docs/manual.pdf", "manual"},
      {"a/../b/", "a/../b", "b"},
      {"/x//y/.", "/x/y", "y"},
      {"README", "README", "README"},
      {".profile", ".profile", ".profile"},
      {"memo.", "memo.", "memo."},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar"},
      {"", ".", ""},
  };
  for (const auto& [source, normal, stem] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(internal::normal_path(source), normal);
    EXPECT_EQ(internal::title_stem(source), stem);
  }
}

TEST(FileLoaders, RefuseWhatIsNoRegularFileWithTheKindWord) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir / "gone.txt", dir.path() / "broken.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  LoaderOptions options{.allowed_roots = {dir.path().string()}};
  const std::pair<std::shared_ptr<Loader>, std::string> loaders[] = {
      {std::make_shared<TextLoader>(options), "Text"},
      {std::make_shared<HTMLLoader>(options), "HTML"},
      {std::make_shared<CSVLoader>(options), "CSV"},
      {std::make_shared<JSONLoader>(options), "JSON"},
  };
  for (const auto& [loader, kind] : loaders) {
    for (std::string name : {"missing.txt", "folder", "broken.txt", "pipe.txt"}) {
      std::string source = dir / name;
      SCOPED_TRACE(kind + " " + name);
      try {
        async::run(loader->load(source));
        ADD_FAILURE() << "loaded";
      } catch (const FileNotFoundError& error) {
        EXPECT_EQ(std::string(error.what()), kind + " source not found: " + source);
      }
    }
  }
}

TEST(FileLoaders, ConfineReadsToTheAllowedRoots) {
  ScratchFolder dir;
  ScratchFolder outside;
  std::string secret = outside.write("secret.txt", "key");
  dir.write("inside/ok.txt", "fine");
  std::filesystem::create_symlink(secret, dir.path() / "inside" / "link.txt");
  TextLoader loader({.allowed_roots = {(dir.path() / "inside").string()}});
  EXPECT_EQ(async::run(loader.load(dir / "inside/ok.txt")).content, "fine");
  for (std::string source :
       {dir / "inside/link.txt",
        dir / "inside/../inside/../../" + outside.path().filename().string() + "/secret.txt",
        secret}) {
    SCOPED_TRACE(source);
    EXPECT_THROW(async::run(loader.load(source)), PermissionError);
  }
  TextLoader everywhere({.allowed_roots = {"/"}});
  EXPECT_EQ(async::run(everywhere.load(secret)).content, "key");
  TextLoader capped({.allowed_roots = {"/"}, .max_file_bytes = 2});
  EXPECT_THROW(async::run(capped.load(secret)), ValueError);
}

TEST(TextLoader, DecodesStrictlyAndNormalisesLineEnds) {
  ScratchFolder dir;
  TextLoader loader({.allowed_roots = {dir.path().string()}});
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"\xEF\xBB\xBFhead", "\xEF\xBB\xBFhead"},
      {"caf\xC3\xA9\r\r\n", "caf\xC3\xA9\n\n"},
  };
  for (const auto& [bytes, content] : cases) {
    SCOPED_TRACE(bytes);
    auto doc = async::run(loader.load(dir.write("notes.md", bytes)));
    EXPECT_EQ(doc.content, content);
  }
  std::string written = dir.write("sub/a.b.txt", "x");
  auto doc = async::run(loader.load(dir / "sub//./a.b.txt"));
  EXPECT_EQ(doc.title, "a.b");
  EXPECT_EQ(doc.metadata, (Value{{"path", written}, {"loader", "text"}}));
  EXPECT_THROW(async::run(loader.load(dir.write("bad.txt", "ok\xFF"))), ValueError);
}

TEST(JSONLoader, RewritesInOneLayout) {
  ScratchFolder dir;
  JSONLoader loader({.allowed_roots = {dir.path().string()}});
  const std::pair<std::string, std::string> cases[] = {
      {R"({"z": 1, "é": [], "o": {}, "f": [2.50, 3.0, 1e400]})",
       "{\n  \"z\": 1,\n  \"é\": [],\n  \"o\": {},\n  \"f\": [\n    2.5,\n    3.0,\n    "
       "Infinity\n  ]\n}"},
      {" 42 ", "42"},
      {"\"s\\n\"", "\"s\\n\""},
      {"null", "null"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
  };
  for (const auto& [text, content] : cases) {
    SCOPED_TRACE(text);
    auto doc = async::run(loader.load(dir.write("archive.tar.json", text)));
    EXPECT_EQ(doc.content, content);
    EXPECT_EQ(doc.title, "archive.tar");
  }
  std::string deep(600, '[');
  deep += std::string(600, ']');
  for (const std::string& text :
       std::vector<std::string>{"", "  ", "\xEF\xBB\xBF{}", "{} x", deep}) {
    SCOPED_TRACE(text.substr(0, 10));
    EXPECT_THROW(async::run(loader.load(dir.write("bad.json", text))), host::JsonDecodeError);
  }
}

TEST(CSVLoader, WritesRowsAsNamedItems) {
  ScratchFolder dir;
  CSVLoader loader({.allowed_roots = {dir.path().string()}});
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"name,age\n", ""},
      {"name,age\n\n\r\n", ""},
      {"name,age\nAnn,30\nBob,\n", "name: Ann, age: 30\nname: Bob, age: "},
      {"a,b\n,\n", "a: , b: "},
      {"a,b\n1\n", "a: 1, b: None"},
      {"a,b\n1,2,3,'x'\n", "a: 1, b: 2, None: ['3', \"'x'\"]"},
      {"a,b,a\n1,2,3", "a: 3, b: 2"},
      {"a, b\n1, 2", "a: 1,  b:  2"},
      {"\nx,y\n", "None: ['x', 'y']"},
      {"\xEF\xBB\xBFk\nv", "\xEF\xBB\xBFk: v"},
      {"q,r\r\n\"1,5\",\"two\r\nlines\"\r\n", "q: 1,5, r: two\r\nlines"},
      {"q\n\"a\"\"b\"\n", "q: a\"b"},
      {"q\nab\"c\n\"x\"y\n", "q: ab\"c\nq: xy"},
      {"q\n\"open\nend", "q: open\nend"},
  };
  for (const auto& [text, content] : cases) {
    SCOPED_TRACE(text);
    auto doc = async::run(loader.load(dir.write("sales.2024.csv", text)));
    EXPECT_EQ(doc.content, content);
    EXPECT_EQ(doc.title, "sales.2024");
  }
  std::string wide = "h\n" + std::string(131'072, 'x');
  EXPECT_EQ(async::run(loader.load(dir.write("wide.csv", wide))).content.size(), 131'075u);
  try {
    async::run(loader.load(dir.write("wide.csv", wide + "y")));
    ADD_FAILURE() << "loaded";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "field larger than field limit (131072)");
  }
}

// A quoted cell grows piece by piece between its "" escapes; its code points are counted once
// each past the byte limit, not again after every quote.
TEST(CSVLoader, CountsALongQuotedCellOnce) {
  const auto quoted_cell = [](int pieces, std::string_view tail) {
    std::string text = "h\n\"";
    for (int i = 0; i < pieces; ++i) text += "\xF0\x9F\x98\x80\"\"";
    return text.append(tail).append("\"\n");
  };
  // 65,536 pieces of two code points fill the limit exactly, in 393,216 bytes.
  const std::string full = quoted_cell(65'536, "");
  internal::CsvReader reader(full);
  std::vector<std::string> row;
  ASSERT_TRUE(reader.next(row));
  ASSERT_TRUE(reader.next(row));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].size(), 65'536u * 5);
  EXPECT_LE(reader.bytes_counted(), full.size());
  const std::string longer = quoted_cell(65'536, "x");
  internal::CsvReader over(longer);
  ASSERT_TRUE(over.next(row));
  try {
    over.next(row);
    ADD_FAILURE() << "read";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "field larger than field limit (131072)");
  }
}

TEST(HTMLLoader, KeepsTitleAndMainText) {
  ScratchFolder dir;
  HTMLLoader loader({.allowed_roots = {dir.path().string()}});
  dir.write("page.html",
            "<html><head><title>Guide</title></head><body><nav>menu</nav>"
            "<article><p>First</p>\r\n<p>Second</p></article></body></html>");
  auto doc = async::run(loader.load(dir / "./page.html"));
  EXPECT_EQ(doc.title, "Guide");
  EXPECT_EQ(doc.content, "First\nSecond");
  EXPECT_EQ(doc.metadata, (Value{{"path", dir / "page.html"}, {"loader", "html"}}));
  dir.write("bare.htm", "<p>no title</p>");
  EXPECT_EQ(async::run(loader.load(dir / "bare.htm")).title, "");
}

}  // namespace
}  // namespace korvel::runtime::knowledge::loaders
