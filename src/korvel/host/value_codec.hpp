// The customisation point that lets a type of its own take part in records.
//
// A type used as a record field that is not a record, container or enumeration converts to and
// from `Value` through a specialisation of `ValueCodec`, declared beside the type (this header is
// light so that such types can include it). For a type `Money` of the host's own, holding `cents`:
//
//   template <>
//   struct korvel::host::ValueCodec<Money> {
//     static Value to_value(const Money& m) { return m.cents; }
//     static Money from_value(const Value& v) { return Money{v.get<long long>()}; }
//     static std::string repr(const Money& m);  // optional
//   };
#pragma once

namespace korvel::host {

// Contract of a specialisation for T:
//   static Value to_value(const T&);
//   static T from_value(const Value&);   // raises TypeError (wrong kind) or ValueError (wrong
//                                        // value), without a field path: callers add it
// and optionally
//   static std::string repr(const T&);   // the display form; default: repr(to_value(x))
//   static bool decode(const Value&, T& out, const std::string& path, DecodeContext& context);
//       // used instead of from_value inside a record build: a type that holds records (or lists
//       // of them) decodes them with `decode_into(value, part, path, context)`, so the caller's
//       // unknown-key policy applies and, when validating, every failure is reported; returns
//       // false after reporting a failure through the context (see record.hpp)
template <class T>
struct ValueCodec;

namespace internal {
class DecodeContext;
}  // namespace internal
// The state of one build from a `Value` (record.hpp): the unknown-key policy and where failures
// go. Codecs only pass it on.
using DecodeContext = internal::DecodeContext;

}  // namespace korvel::host
