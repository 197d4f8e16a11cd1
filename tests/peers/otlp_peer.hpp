// A loopback OTLP/HTTP receiver: it accepts binary protobuf on /v1/traces and /v1/metrics,
// refuses other paths (404) and other content types (415), answers each request with the next
// scripted reply (200 with an empty body once the script runs dry) and decodes what it received
// into `Value` trees keyed by field number, every field a list of its occurrences. Like a
// receiver built on the protobuf definitions, it refuses (400) a body whose string fields are not
// UTF-8.
//
//   OtlpPeer peer;
//   peer.push({.status = 503, .body = ""});
//   ... export to peer.origin() + "/v1/traces" ...
//   auto tree = OtlpPeer::decode_traces(peer.requests().back().body);
//   tree["1"][0]["2"][0]["2"][0]["5"][0];   // the first span's name
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "peers/loopback_peer.hpp"

namespace korvel::test_support::peers {

class OtlpPeer : public LoopbackPeer {
 public:
  using Tree = nlohmann::ordered_json;

  OtlpPeer() { answer_always({.status = 200, .content_type = "application/x-protobuf"}); }
  ~OtlpPeer() override { stop(); }

  // Accepts bodies without decoding them (a benchmark's receiver); call before any traffic.
  void skip_decoding() { decoding_ = false; }

  static Tree decode_traces(const std::string& body) {
    return decode(body, "ExportTraceServiceRequest");
  }
  static Tree decode_metrics(const std::string& body) {
    return decode(body, "ExportMetricsServiceRequest");
  }

  // How a length-delimited or fixed field of a message type reads: the type of a nested
  // message, or "hex" (ids), "double", "packed_fixed64", "packed_double"; text otherwise.
  static const std::map<std::string, std::map<int, std::string>>& schema() {
    static const std::map<std::string, std::map<int, std::string>> types = {
        {"ExportTraceServiceRequest", {{1, "ResourceSpans"}}},
        {"ResourceSpans", {{1, "Resource"}, {2, "ScopeSpans"}}},
        {"Resource", {{1, "KeyValue"}}},
        {"ScopeSpans", {{1, "Scope"}, {2, "Span"}}},
        {"Scope", {{3, "KeyValue"}}},
        {"Span",
         {{1, "hex"},
          {2, "hex"},
          {4, "hex"},
          {9, "KeyValue"},
          {11, "Event"},
          {13, "Link"},
          {15, "Status"}}},
        {"Event", {{3, "KeyValue"}}},
        {"Link", {{1, "hex"}, {2, "hex"}, {4, "KeyValue"}}},
        {"Status", {}},
        {"KeyValue", {{2, "AnyValue"}}},
        {"AnyValue", {{4, "double"}, {5, "ArrayValue"}, {6, "KeyValueList"}, {7, "hex"}}},
        {"ArrayValue", {{1, "AnyValue"}}},
        {"KeyValueList", {{1, "KeyValue"}}},
        {"ExportMetricsServiceRequest", {{1, "ResourceMetrics"}}},
        {"ResourceMetrics", {{1, "Resource"}, {2, "ScopeMetrics"}}},
        {"ScopeMetrics", {{1, "Scope"}, {2, "Metric"}}},
        {"Metric", {{5, "Gauge"}, {7, "Sum"}, {9, "Histogram"}}},
        {"Gauge", {{1, "NumberDataPoint"}}},
        {"Sum", {{1, "NumberDataPoint"}}},
        {"Histogram", {{1, "HistogramDataPoint"}}},
        {"NumberDataPoint", {{4, "double"}, {7, "KeyValue"}}},
        {"HistogramDataPoint",
         {{5, "double"},
          {6, "packed_fixed64"},
          {7, "packed_double"},
          {9, "KeyValue"},
          {11, "double"},
          {12, "double"}}},
    };
    return types;
  }

  // A message's fields by number; throws std::runtime_error on a malformed body, a string field
  // that is not well-formed UTF-8 included.
  static Tree decode(std::string_view bytes, const std::string& type) {
    Tree tree = Tree::object();
    const auto& fields = schema().at(type);
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::uint64_t key = varint(bytes, at);
      int field = static_cast<int>(key >> 3);
      auto wire = key & 7;
      auto how = fields.count(field) ? fields.at(field) : std::string();
      Tree value;
      if (wire == 0) {
        value = varint(bytes, at);
      } else if (wire == 1) {
        std::uint64_t raw = fixed(bytes, at, 8);
        if (how == "double") {
          double d;
          std::memcpy(&d, &raw, 8);
          value = d;
        } else {
          value = raw;
        }
      } else if (wire == 5) {
        value = fixed(bytes, at, 4);
      } else if (wire == 2) {
        std::uint64_t length = varint(bytes, at);
        if (length > bytes.size() - at) throw std::runtime_error("length past the end");
        std::string_view part = bytes.substr(at, length);
        at += length;
        if (how == "hex") {
          value = hex(part);
        } else if (how == "packed_fixed64" || how == "packed_double") {
          value = Tree::array();
          for (std::size_t i = 0; i + 8 <= part.size(); i += 8) {
            std::size_t j = i;
            std::uint64_t raw = fixed(part, j, 8);
            if (how == "packed_double") {
              double d;
              std::memcpy(&d, &raw, 8);
              value.push_back(d);
            } else {
              value.push_back(raw);
            }
          }
        } else if (schema().count(how)) {
          value = decode(part, how);
        } else {
          if (!is_utf8(part)) throw std::runtime_error("string field is not UTF-8");
          value = std::string(part);
        }
      } else {
        throw std::runtime_error("unknown wire type " + std::to_string(wire));
      }
      tree[std::to_string(field)].push_back(std::move(value));
    }
    return tree;
  }

  // The attributes of a message (its KeyValue list under `field`) as a plain object.
  static Tree attributes(const Tree& message, const std::string& field) {
    Tree out = Tree::object();
    if (!message.contains(field)) return out;
    for (const auto& pair : message[field])
      out[pair["1"][0].get<std::string>()] = any(pair["2"][0]);
    return out;
  }

  static Tree any(const Tree& value) {
    if (value.contains("1")) return value["1"][0];
    if (value.contains("2")) return value["2"][0].get<std::uint64_t>() != 0;
    if (value.contains("3")) return static_cast<std::int64_t>(value["3"][0].get<std::uint64_t>());
    if (value.contains("4")) return value["4"][0];
    if (value.contains("5")) {
      Tree list = Tree::array();
      if (value["5"][0].contains("1")) {
        for (const auto& element : value["5"][0]["1"]) list.push_back(any(element));
      }
      return list;
    }
    return nullptr;
  }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    if (request.path != "/v1/traces" && request.path != "/v1/metrics") {
      return error_reply(404, "");
    }
    if (request.header("Content-Type") != "application/x-protobuf") {
      return error_reply(415, "");
    }
    if (!decoding_) return std::nullopt;
    try {
      decode(request.body, request.path == "/v1/traces" ? "ExportTraceServiceRequest"
                                                        : "ExportMetricsServiceRequest");
    } catch (const std::exception&) {
      return error_reply(400, "");
    }
    return std::nullopt;
  }

 private:
  bool decoding_ = true;

  static std::uint64_t varint(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= bytes.size()) throw std::runtime_error("varint past the end");
      auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw std::runtime_error("varint too long");
  }
  static std::uint64_t fixed(std::string_view bytes, std::size_t& at, int width) {
    if (bytes.size() - at < static_cast<std::size_t>(width)) {
      throw std::runtime_error("fixed past the end");
    }
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    at += width;
    return value;
  }
  // Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
  // above U+10FFFF.
  static bool is_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const auto lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        ++at;
        continue;
      }
      // The sequence's length and the least code point that needs that many bytes.
      std::size_t length = 4;
      std::uint32_t least = 0x10000;
      if ((lead & 0xE0) == 0xC0) {
        length = 2;
        least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        least = 0x800;
      } else if ((lead & 0xF8) != 0xF0) {
        return false;
      }
      std::uint32_t code = lead & (0x7F >> length);
      if (text.size() - at < length) return false;
      for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3F);
      }
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      at += length;
    }
    return true;
  }
  static std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
};

}  // namespace korvel::test_support::peers
