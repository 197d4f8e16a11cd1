// What every document loader shares: the loaded document, the one-operation `Loader` interface,
// the options that confine and cap the file loaders, and the errors they raise.
//
//   LoaderOptions options{.allowed_roots = {"/srv/docs"}};   // a TextLoader(options) reads there
//   LoadedDocument doc{.content = "Tea.", .title = "guide",
//                      .metadata = Value{{"path", "/srv/docs/guide.md"}, {"loader", "text"}}};
//
// File loaders read only regular files that lie under one of `allowed_roots` once symbolic links
// are resolved; the file is opened once and checked on that descriptor, so it cannot be swapped
// between the check and the read. Reading and parsing run on a worker thread.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::loaders {

// An operating-system refusal while checking or reading a file ("[Errno 13] Permission denied:
// 'x.txt'").
using host::Exception;
KORVEL_DECLARE_ERROR(OSError, Exception);
// The source names no existing regular file ("Text source not found: x.txt").
KORVEL_DECLARE_ERROR(FileNotFoundError, OSError);
// The source resolves to a file outside every allowed root.
KORVEL_DECLARE_ERROR(PermissionError, OSError);

// A document as a loader extracted it. `metadata` holds "loader" and "path" (file loaders, the
// path in its normal form) or "url" (the web loader), and any keys the loader documents.
struct LoadedDocument {
  std::string content{};
  std::string title{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(LoadedDocument, (), (content, title, metadata))
KORVEL_RECORD_EQUALITY(LoadedDocument)

// Confinement and caps of the file loaders. Every cap is a clear error when exceeded.
struct LoaderOptions {
  // Directories a source must resolve into; empty means the working directory when the loader is
  // built. {"/"} lets a loader read any file the process can.
  std::vector<std::string> allowed_roots{};
  // Largest file read, in bytes.
  std::int64_t max_file_bytes = std::int64_t{256} << 20;
  // Most entries an office archive may hold.
  std::int64_t max_zip_entries = 10'000;
  // Most bytes inflated from an office archive, counted while inflating; also the most the trees
  // of the XML parts held at one time may take, and the most text a workbook's sheets may give.
  std::int64_t max_uncompressed_bytes = std::int64_t{512} << 20;
  // Most pages read from a PDF.
  std::int64_t max_pdf_pages = 10'000;
  // Deepest JSON nesting accepted.
  std::int64_t max_json_depth = 512;
};

// Turns a source (a file path or a web address) into a document. Raises FileNotFoundError for a
// file source that names no regular file, and the reader's own error for content it refuses.
class Loader {
 public:
  virtual ~Loader() = default;

  async::Task<LoadedDocument> load(std::string source) { return do_load(std::move(source)); }

 protected:
  virtual async::Task<LoadedDocument> do_load(std::string source) = 0;
};

}  // namespace korvel::runtime::knowledge::loaders
