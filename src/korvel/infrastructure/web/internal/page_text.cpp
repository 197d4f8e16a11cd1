#include "korvel/infrastructure/web/internal/page_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/web/internal/encoding_labels.hpp"
#include "korvel/infrastructure/web/internal/iso_8859_16.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

using korvel::host::unicode::ascii_lower;
using korvel::host::unicode::repair_utf8;
using korvel::host::unicode::strip;

// How far into a body its type is sniffed and a <meta> declaration looked for.
constexpr std::size_t kSniffBytes = 512;
constexpr std::size_t kMetaScanBytes = 1024;

struct MediaType {
  std::string essence;  // "text/html", lower case; empty when none was declared
  std::string charset;  // lower case; empty when none was declared
};

std::string unquoted(std::string_view text) {
  std::string value = strip(text);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return ascii_lower(strip(value));
}

MediaType parse_media_type(std::string_view text) {
  MediaType type;
  std::size_t semicolon = text.find(';');
  type.essence = ascii_lower(strip(text.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    const std::size_t start = semicolon + 1;
    semicolon = text.find(';', start);
    const std::string_view parameter = text.substr(start, semicolon - start);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (ascii_lower(strip(parameter.substr(0, equals))) == "charset") {
      type.charset = unquoted(parameter.substr(equals + 1));
    }
  }
  return type;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool declares_text(std::string_view essence) {
  return essence.starts_with("text/") || essence == "application/xhtml+xml" ||
         essence == "application/xml" || ends_with(essence, "+xml") ||
         essence == "application/json" || ends_with(essence, "+json") ||
         essence == "application/javascript" || essence == "application/ecmascript";
}

// Playlists: lists of addresses, text, though typed as sound or film.
bool playlist_type(std::string_view essence) {
  static constexpr std::array<std::string_view, 8> kPlaylists = {
      "audio/mpegurl", "audio/x-mpegurl", "audio/m3u",         "audio/x-m3u",
      "audio/scpls",   "audio/x-scpls",   "video/vnd.mpegurl", "video/x-mpegurl",
  };
  return std::find(kPlaylists.begin(), kPlaylists.end(), essence) != kPlaylists.end();
}

// Types whose bodies are no text whatever their first bytes: pictures, sound, film (playlists
// aside), fonts, archives, PDF documents and programs. Any other type that does not declare text
// is judged by its bytes, as servers label text with types of their own ("application/x-ndjson",
// "application/yaml") or with a generic one ("binary/octet-stream").
bool binary_type(std::string_view essence) {
  if (playlist_type(essence)) return false;
  static constexpr std::array<std::string_view, 4> kBinaryKinds = {"image/", "audio/", "video/",
                                                                   "font/"};
  static constexpr std::array<std::string_view, 24> kBinaryTypes = {
      "application/pdf",
      "application/zip",
      "application/gzip",
      "application/x-gzip",
      "application/x-tar",
      "application/x-bzip2",
      "application/x-xz",
      "application/zstd",
      "application/x-lzma",
      "application/x-compress",
      "application/x-7z-compressed",
      "application/x-rar-compressed",
      "application/vnd.rar",
      "application/java-archive",
      "application/vnd.ms-cab-compressed",
      "application/font-woff",
      "application/x-font-ttf",
      "application/x-font-otf",
      "application/vnd.ms-fontobject",
      "application/wasm",
      "application/x-executable",
      "application/x-sharedlib",
      "application/x-msdownload",
      "application/vnd.microsoft.portable-executable",
  };
  return std::any_of(kBinaryKinds.begin(), kBinaryKinds.end(),
                     [essence](std::string_view kind) { return essence.starts_with(kind); }) ||
         std::find(kBinaryTypes.begin(), kBinaryTypes.end(), essence) != kBinaryTypes.end();
}

// Bytes no text holds: the control characters other than tab, line and page breaks and escape.
bool has_binary_bytes(std::string_view body) {
  const std::string_view start = body.substr(0, kSniffBytes);
  return std::any_of(start.begin(), start.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
           (byte >= 0x1C && byte <= 0x1F);
  });
}

struct ByteOrderMark {
  std::string_view bytes;
  std::string_view encoding;
};

const std::array<ByteOrderMark, 3> kByteOrderMarks = {{
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFE\xFF", "UTF-16BE"},
    {"\xFF\xFE", "UTF-16LE"},
}};

// The value of the first `charset=` in a <meta> tag near the start: the `charset` attribute, or
// the one inside `content="text/html; charset=..."`.
std::string meta_charset(std::string_view body) {
  const std::string head = ascii_lower(body.substr(0, kMetaScanBytes));
  for (std::size_t at = head.find("<meta"); at != std::string::npos;
       at = head.find("<meta", at + 5)) {
    const std::size_t end = head.find('>', at);
    const std::string_view tag = std::string_view(head).substr(at, end - at);
    std::size_t name = tag.find("charset");
    if (name == std::string_view::npos) continue;
    // HTML white space, the form feed with it, may stand around the `=` and the label; browsers
    // skip it there and trim the label of it.
    std::size_t value = tag.find_first_not_of(" \t\r\n\f", name + 7);
    if (value == std::string_view::npos || tag[value] != '=') continue;
    value = tag.find_first_not_of(" \t\r\n\f\"'", value + 1);
    if (value == std::string_view::npos) continue;
    const std::size_t stop = tag.find_first_of(" \t\r\n\f\"';/>", value);
    return std::string(tag.substr(value, stop - value));
  }
  return {};
}

// A byte sequence the character set does not allow becomes U+FFFD (ICU's own substitute is
// U+001A for some sets).
void substitute_replacement(const void* /*context*/, UConverterToUnicodeArgs* arguments,
                            const char* /*bytes*/, int32_t /*length*/,
                            UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  static constexpr UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(arguments, &kReplacement, 1, 0, status);
}

struct CloseConverter {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// `bytes` read with the ICU converter `name`; UTF-8 with repair when ICU has no such converter.
std::string converted(std::string_view bytes, std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, CloseConverter> converter(
      ucnv_open(std::string(name).c_str(), &status));
  if (U_FAILURE(status)) return repair_utf8(bytes);
  ucnv_setToUCallBack(converter.get(), substitute_replacement, nullptr, nullptr, nullptr, &status);
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(),
                                status);
  if (U_FAILURE(status)) return repair_utf8(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// `bytes` read in `encoding` (a converter name of web_encoding); UTF-8 with repair when the label
// named none.
std::string decoded(std::string_view bytes, std::optional<std::string_view> encoding) {
  if (!encoding || *encoding == "UTF-8") return repair_utf8(bytes);
  if (*encoding == "ISO-8859-16") return iso_8859_16_to_utf8(bytes);
  return converted(bytes, *encoding);
}

}  // namespace

std::optional<std::string> page_text(std::string_view body,
                                     const std::optional<std::string>& content_type) {
  const MediaType type = parse_media_type(content_type.value_or(""));
  if (!declares_text(type.essence) && (binary_type(type.essence) || has_binary_bytes(body))) {
    return std::nullopt;
  }
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (body.starts_with(mark.bytes)) {
      return decoded(body.substr(mark.bytes.size()), mark.encoding);
    }
  }
  if (!type.charset.empty()) return decoded(body, web_encoding(type.charset));
  const std::optional<std::string_view> declared = web_encoding(meta_charset(body));
  // A page that reached us as bytes cannot be in UTF-16, whatever its markup says.
  if (declared && declared->starts_with("UTF-16")) return repair_utf8(body);
  return decoded(body, declared);
}

}  // namespace korvel::infrastructure::web::internal
