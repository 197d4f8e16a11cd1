#include "korvel/observability/otel/otlp/protobuf_writer.hpp"

#include <bit>
#include <cstring>

#include "korvel/host/unicode.hpp"

namespace korvel::observability::otel::internal {
namespace {

constexpr std::uint32_t WIRE_VARINT = 0;
constexpr std::uint32_t WIRE_FIXED64 = 1;
constexpr std::uint32_t WIRE_LENGTH = 2;
constexpr std::uint32_t WIRE_FIXED32 = 5;

std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

void ProtobufWriter::raw_varint(std::uint64_t value) {
  char bytes[10];
  std::size_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  bytes[n++] = static_cast<char>(value);
  buffer_.append(bytes, n);
}

void ProtobufWriter::raw_fixed64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  buffer_.append(bytes, 8);
}

void ProtobufWriter::varint_field(std::uint32_t field, std::uint64_t value) {
  tag(field, WIRE_VARINT);
  raw_varint(value);
}

void ProtobufWriter::fixed64(std::uint32_t field, std::uint64_t value) {
  tag(field, WIRE_FIXED64);
  raw_fixed64(value);
}

void ProtobufWriter::fixed32(std::uint32_t field, std::uint32_t value) {
  tag(field, WIRE_FIXED32);
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  buffer_.append(bytes, 4);
}

void ProtobufWriter::double_field(std::uint32_t field, double value) {
  fixed64(field, std::bit_cast<std::uint64_t>(value));
}

void ProtobufWriter::bytes(std::uint32_t field, std::string_view value) {
  tag(field, WIRE_LENGTH);
  raw_varint(value.size());
  buffer_.append(value);
}

void ProtobufWriter::string(std::uint32_t field, std::string_view value) {
  if (host::unicode::is_valid_utf8(value)) {
    bytes(field, value);
  } else {
    bytes(field, host::unicode::repair_utf8(value));
  }
}

std::size_t ProtobufWriter::begin(std::uint32_t field) {
  tag(field, WIRE_LENGTH);
  buffer_.push_back('\0');  // one length byte; `end` widens it when the message is longer
  return buffer_.size();
}

void ProtobufWriter::end(std::size_t opened) {
  std::size_t length = buffer_.size() - opened;
  std::size_t width = varint_size(length);
  if (width > 1) {
    buffer_.insert(opened, width - 1, '\0');
  }
  char* at = buffer_.data() + opened - 1;
  std::uint64_t value = length;
  for (std::size_t i = 0; i < width; ++i) {
    at[i] = static_cast<char>((value & 0x7f) | (i + 1 < width ? 0x80 : 0));
    value >>= 7;
  }
}

}  // namespace korvel::observability::otel::internal
