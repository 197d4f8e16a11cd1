// The parts of an office document (a ZIP archive of XML files), read within caps: the number of
// entries, and the bytes inflated in all, counted while inflating rather than taken from the
// archive's own headers. XML parts are parsed without DTDs: a part that declares one is refused,
// so no entity is ever expanded. The trees of the parts held at one time are held to the same
// cap: a part's nodes are counted before its tree is built, and its share is given back when the
// tree is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace pugi {
class xml_document;
}

namespace korvel::runtime::knowledge::loaders::internal {

// Destroys a parsed part and gives its tree's bytes back to the archive's budget.
struct XmlPartRelease {
  std::shared_ptr<std::int64_t> tree_bytes_left;
  std::int64_t tree_bytes = 0;
  void operator()(pugi::xml_document* document) const;
};
using XmlPart = std::unique_ptr<pugi::xml_document, XmlPartRelease>;

class OfficeArchive {
 public:
  // Opens the archive held in `bytes` (kept by reference: it must outlive the archive). `kind`
  // names the document in errors ("DOCX"). Raises ValueError for bytes that are no ZIP archive
  // or hold more than `max_zip_entries` entries.
  OfficeArchive(const std::string& bytes, std::string_view kind, const LoaderOptions& options);
  ~OfficeArchive();
  OfficeArchive(const OfficeArchive&) = delete;
  OfficeArchive& operator=(const OfficeArchive&) = delete;

  // The inflated bytes of entry `name`, or nothing when the archive has none. Raises ValueError
  // for a damaged entry or once `max_uncompressed_bytes` have been inflated in all.
  std::optional<std::string> read(const std::string& name);

  // Entry `name` parsed as XML, or null when absent. Raises ValueError for malformed XML, a DTD,
  // or a tree that would take the trees of the parts still held past `max_uncompressed_bytes`.
  XmlPart read_xml(const std::string& name);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string kind_;
  std::int64_t budget_;
  // What the trees of parts not yet destroyed may still take.
  std::shared_ptr<std::int64_t> tree_bytes_left_;
};

}  // namespace korvel::runtime::knowledge::loaders::internal
