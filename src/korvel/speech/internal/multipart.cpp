#include "korvel/speech/internal/multipart.hpp"

#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"

namespace korvel::speech::internal {
namespace {

void check_header_text(std::string_view what, std::string_view text, std::string_view refused) {
  if (text.find_first_of(refused) != std::string_view::npos) {
    throw ValueError(std::string("multipart ") + std::string(what) + " " + host::repr_string(text) +
                     " holds a character that would break its header");
  }
}

}  // namespace

MultipartBody encode_multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                               const MultipartFile& file) {
  for (const auto& [name, value] : fields) check_header_text("part name", name, "\r\n\"");
  check_header_text("part name", file.field, "\r\n\"");
  check_header_text("file name", file.file_name, "\r\n\"");
  check_header_text("media type", file.media_type, "\r\n");

  const std::string boundary = host::uuid4_hex();
  std::string body;
  std::size_t size = file.data.size() + 256;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 96;
  body.reserve(size);
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + file.field + "\"; filename=\"" +
          file.file_name + "\"\r\n";
  body += "Content-Type: " + file.media_type + "\r\n\r\n";
  body += file.data;
  body += "\r\n--" + boundary + "--\r\n";
  return {.body = std::move(body), .content_type = "multipart/form-data; boundary=" + boundary};
}

}  // namespace korvel::speech::internal
