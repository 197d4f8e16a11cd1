// A protobuf wire encoder: one growing buffer with varint, fixed-width and length-delimited
// fields. Nested messages are written in place: `begin` reserves the length, `end` fills it in.
//
//   ProtobufWriter out;
//   out.string(1, "name");
//   auto nested = out.begin(2);
//   out.fixed64(7, start_ns);
//   out.end(nested);
//   std::string body = out.take();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::observability::otel::internal {

class ProtobufWriter {
 public:
  void varint_field(std::uint32_t field, std::uint64_t value);
  // Zero-valued and empty fields are written too: the caller decides what to leave out.
  void fixed64(std::uint32_t field, std::uint64_t value);
  void fixed32(std::uint32_t field, std::uint32_t value);
  void double_field(std::uint32_t field, double value);
  void bytes(std::uint32_t field, std::string_view value);
  // A string field must hold UTF-8, or a receiver refuses the whole message: ill-formed parts of
  // `value` are written as U+FFFD.
  void string(std::uint32_t field, std::string_view value);

  // Opens a length-delimited nested message; returns what `end` needs.
  std::size_t begin(std::uint32_t field);
  void end(std::size_t opened);

  // Raw access for packed repeated fields.
  void raw_varint(std::uint64_t value);
  void raw_fixed64(std::uint64_t value);

  std::size_t size() const noexcept { return buffer_.size(); }
  void reserve(std::size_t bytes) { buffer_.reserve(bytes); }
  std::string take() { return std::move(buffer_); }
  const std::string& data() const noexcept { return buffer_; }

 private:
  void tag(std::uint32_t field, std::uint32_t wire_type) {
    raw_varint((static_cast<std::uint64_t>(field) << 3) | wire_type);
  }
  std::string buffer_;
};

}  // namespace korvel::observability::otel::internal
