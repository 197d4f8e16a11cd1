// Telling the operator which parts of a configuration the system will not honour.
//
// `unhonoured_notes` reads the raw configuration map (the file with the KORVEL_ overrides laid
// over it, before validation) and returns one English sentence per finding, in this order: top-
// level keys that are not fields of `Config`; the `providers` and `agents` sections, which
// nothing reads; section by section in ascending name order, the keys no field of the section's
// record declares (a key under `prediction` that belongs under `prediction.options` or is not
// honoured at all says so), then for `prediction` its unrecognised or unhonoured options, then
// the undeclared keys of the records nested in the section (`observability.exporters.<name>`);
// undeclared keys inside `providers` and `agents` entries; and every ${NAME} placeholder in a
// text value, since placeholders are never expanded. A note on an undeclared key ends in
// "-- did you mean '<key>'?" when a declared key is a likely slip away from it. Free option maps
// (`memory.options`, `knowledge.options`, `swarm`, ...) are left to the components that read
// them. `warn_unhonoured` logs each note as a WARNING record on the named logger
// "korvel.config.honesty", every time it is called: each load tells what it dropped.
//
//   unhonoured_notes(Value{{"memory", {{"backnd", "sqlite"}}}});
//   // {"config key memory.'backnd' is not part of MemoryConfig and was dropped -- did you mean
//   //   'backend'?"}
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
