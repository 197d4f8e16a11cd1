#include "korvel/speech/internal/multipart.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"

namespace korvel::speech::internal {
namespace {

TEST(EncodeMultipart, WritesTextPartsThenTheFilePartByteForByte) {
  MultipartBody encoded = encode_multipart({{"model", "whisper-1"}, {"language", ""}},
                                           {.field = "file",
                                            .file_name = "audio.wav",
                                            .media_type = "audio/wav",
                                            .data = std::string("RI\0FF\r\n", 7)});
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(encoded.content_type.rfind(prefix, 0), 0u);
  const std::string b = encoded.content_type.substr(prefix.size());
  EXPECT_EQ(encoded.body, "--" + b +
                              "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
                              "whisper-1\r\n--" +
                              b +
                              "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n"
                              "\r\n--" +
                              b +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                              std::string("RI\0FF\r\n", 7) + "\r\n--" + b + "--\r\n");
}

TEST(EncodeMultipart, RefusesTextThatWouldAddHeaders) {
  const MultipartFile file{.field = "file", .file_name = "a.wav", .media_type = "audio/wav"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    MultipartFile file;
  };
  const std::vector<Case> cases = {
      {{{"na\"me", "v"}}, file},
      {{{"name\r\nX-Evil: 1", "v"}}, file},
      {{{"name\n", "v"}}, file},
      {{}, {.field = "file", .file_name = "a\".wav", .media_type = "audio/wav"}},
      {{}, {.field = "file", .file_name = "a.wav", .media_type = "audio/wav\r\nX-Evil: 1"}},
  };
  for (const Case& c : cases) EXPECT_THROW(encode_multipart(c.fields, c.file), ValueError);
  // Values and a quote in the media type are written as they are.
  EXPECT_NO_THROW(
      encode_multipart({{"prompt", "line\r\none \"quoted\""}},
                       {.field = "file", .file_name = "a.wav", .media_type = "a/\"b\""}));
}

}  // namespace
}  // namespace korvel::speech::internal
