// The multipart/form-data body of an upload: text fields in order, then one file part.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvel::speech::internal {

struct MultipartFile {
  std::string field{};
  std::string file_name{};
  std::string media_type{};
  std::string data{};
};

struct MultipartBody {
  std::string body{};
  std::string content_type{};
};

// A fresh boundary on every call (32 lower-case hex digits). Raises ValueError naming the part
// when a field name or file name holds CR, LF or a double quote, or the media type holds CR or
// LF: such text would add part headers of the caller's choosing.
MultipartBody encode_multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                               const MultipartFile& file);

}  // namespace korvel::speech::internal
