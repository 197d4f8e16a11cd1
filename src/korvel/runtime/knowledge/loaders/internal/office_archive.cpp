#if KORVEL_WITH_OFFICE
#include "korvel/runtime/knowledge/loaders/internal/office_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <pugixml.hpp>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/loaders/internal/xml_tree_size.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

struct OfficeArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

OfficeArchive::OfficeArchive(const std::string& bytes, std::string_view kind,
                             const LoaderOptions& options)
    : handle_(std::make_unique<Handle>()),
      kind_(kind),
      budget_(options.max_uncompressed_bytes),
      tree_bytes_left_(std::make_shared<std::int64_t>(options.max_uncompressed_bytes)) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) handle_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!handle_->archive) {
    std::string reason = zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    throw ValueError(fmt::format("{} file is not a ZIP archive: {}", kind_, reason));
  }
  zip_error_fini(&error);
  zip_int64_t entries = zip_get_num_entries(handle_->archive, 0);
  if (entries > options.max_zip_entries) {
    throw ValueError(
        fmt::format("{} archive holds {} entries, above {} (LoaderOptions.max_zip_entries)", kind_,
                    entries, options.max_zip_entries));
  }
}

OfficeArchive::~OfficeArchive() = default;

std::optional<std::string> OfficeArchive::read(const std::string& name) {
  zip_file_t* file = zip_fopen(handle_->archive, name.c_str(), 0);
  if (!file) {
    if (zip_error_code_zip(zip_get_error(handle_->archive)) == ZIP_ER_NOENT) {
      zip_error_clear(handle_->archive);
      return std::nullopt;
    }
    throw ValueError(fmt::format("{} archive entry {} cannot be opened: {}", kind_, name,
                                 zip_strerror(handle_->archive)));
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      std::string reason = zip_file_strerror(file);
      zip_fclose(file);
      throw ValueError(fmt::format("{} archive entry {} is damaged: {}", kind_, name, reason));
    }
    if (got == 0) break;
    budget_ -= got;
    if (budget_ < 0) {
      zip_fclose(file);
      throw ValueError(
          fmt::format("{} archive inflates beyond the cap on uncompressed bytes "
                      "(LoaderOptions.max_uncompressed_bytes)",
                      kind_));
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  zip_fclose(file);
  return out;
}

void XmlPartRelease::operator()(pugi::xml_document* document) const {
  *tree_bytes_left += tree_bytes;
  delete document;
}

XmlPart OfficeArchive::read_xml(const std::string& name) {
  auto bytes = read(name);
  if (!bytes) return nullptr;
  // A tree takes many times the bytes of tiny elements; it is sized before it is built, beside
  // the trees of the parts still held (a workbook's own part stays while its sheets are read).
  const XmlTreeSize size = xml_tree_size(*bytes);
  const auto tree_bytes = static_cast<std::int64_t>(size.bytes());
  if (tree_bytes > *tree_bytes_left_) {
    throw ValueError(
        fmt::format("{} part {} holds {} XML nodes and {} attributes, whose tree would exceed the "
                    "cap on uncompressed bytes (LoaderOptions.max_uncompressed_bytes)",
                    kind_, name, size.nodes, size.attributes));
  }
  XmlPart document(new pugi::xml_document(), XmlPartRelease{tree_bytes_left_, tree_bytes});
  *tree_bytes_left_ -= tree_bytes;
  // parse_doctype keeps a DOCTYPE as a node so that it can be refused; pugixml expands no
  // entity beyond the five predefined ones and character references.
  pugi::xml_parse_result parsed = document->load_buffer(
      bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    throw ValueError(fmt::format("{} part {} is not well-formed XML: {} at offset {}", kind_, name,
                                 parsed.description(), parsed.offset));
  }
  for (pugi::xml_node node = document->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) {
      throw ValueError(
          fmt::format("{} part {} declares a DTD, which is not accepted", kind_, name));
    }
  }
  return document;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
#endif  // KORVEL_WITH_OFFICE
