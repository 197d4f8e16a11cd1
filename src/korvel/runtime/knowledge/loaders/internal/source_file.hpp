// The file side every file loader shares: the lexical normal form of a path, the title stem, the
// confined read of a source and strict text decoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

// Repeated separators, "." components and a trailing separator dropped; ".." and links kept; a
// relative path stays relative; an empty path is ".".
std::string normal_path(std::string_view path);

// The final component of `path`'s normal form.
std::string final_component(std::string_view path);

// The final component without its last extension: the dot counts only when it is neither the
// first nor the last character ("a.b.txt" → "a.b"; "README", ".profile", "memo." stay whole).
std::string title_stem(std::string_view path);

// The suffix of the final component from that same dot, or empty ("a.TXT" → ".TXT").
std::string suffix(std::string_view path);

// `options` with empty roots replaced by the working directory and every root resolved.
LoaderOptions resolve_roots(LoaderOptions options);

// The bytes of the regular file `source` names. `kind` opens the not-found message ("Text").
// Raises FileNotFoundError (missing, not a regular file, broken link), PermissionError (outside
// every root), OSError (other refusals) and ValueError (above `max_file_bytes`).
std::string read_source(std::string_view kind, const std::string& source,
                        const LoaderOptions& options);

// `bytes` as strict UTF-8 with CR LF and lone CR turned into LF; a byte-order mark is kept.
// Raises ValueError for bytes that are not UTF-8.
std::string decode_text(std::string bytes);

}  // namespace korvel::runtime::knowledge::loaders::internal
