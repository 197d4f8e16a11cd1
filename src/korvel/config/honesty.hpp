// Telling the operator which parts of a configuration the system will not honour.
//
// `unhonoured_notes` reads the raw configuration map (the file with the KORVEL_ overrides laid
// over it, before validation) and returns one English sentence per finding, in this order: top-
// level keys that are not fields of `Config`; the `providers` and `agents` sections, which
// nothing reads; keys directly under `prediction` that belong under `prediction.options` or are
// not honoured at all; unrecognised or unhonoured keys under `prediction.options`; undeclared
// keys inside `providers` and `agents` entries; and every ${NAME} placeholder in a text value,
// since placeholders are never expanded. `warn_unhonoured` logs each note as a WARNING record on
// the named logger "korvel.config.honesty", every time it is called.
//
//   for (const auto& note : unhonoured_notes(raw)) std::cerr << note << "\n";
//   warn_unhonoured(raw);
#pragma once

#include <string>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::config {

// The notes for the raw map `raw`; empty when nothing is found. Reads only. Raises TypeError
// when `raw` is not a map.
std::vector<std::string> unhonoured_notes(const Value& raw);

// Logs every note of `unhonoured_notes(raw)` at WARNING on "korvel.config.honesty".
void warn_unhonoured(const Value& raw);

}  // namespace korvel::config
