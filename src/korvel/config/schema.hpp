// Exporting a configuration as a nested map or as indented JSON text, secrets redacted.
//
// Both exports hold every declared field of `Config` in declaration order, sections as nested
// maps, unset values as null and `environment` as its text. Secrets never leave in the clear:
// `providers.*.api_key`, values under secret names in option maps, request headers (such as an
// exporter's `options.headers`) and the secrets found in text values, such as the password of a
// URL, become "***" (see logging/redaction.hpp). The entries of `providers`, `agents` and
// `observability.exporters` are judged by their declared fields, never by the names the user
// gave them: a provider named "token" keeps its model in the clear. Code that needs the real
// values (the service container) reads the plain dump `to_value(config)` instead.
//
//   Value tree = config_to_dict(config);      // tree["providers"]["openai"]["api_key"] == "***"
//   std::string text = config_to_json(config);
#pragma once

#include <string>

#include "korvel/config/base.hpp"

namespace korvel::config {

// The whole tree as a nested map, secrets redacted.
Value config_to_dict(const Config& config);

// The whole tree as JSON text indented by two spaces (non-ASCII kept as is), secrets redacted.
std::string config_to_json(const Config& config);

}  // namespace korvel::config
