// An in-memory store of secrets a host hands to plugins, filled by calls or from the process
// environment.
//
// Values stay in process memory: the store never writes, logs or shows them, and `list_names`
// gives names only. Names keep insertion order; storing under a present name keeps its place.
// The store consults no policy and no declaration: `check_secret_access` decides who may read.
//
//   korvel::plugins::SecretStore secrets;
//   secrets.load_from_env("WEATHER_");         // WEATHER_TOKEN, WEATHER_ACCOUNT...
//   secrets.set("geo_key", key_from_vault());
//   if (auto token = secrets.get("WEATHER_TOKEN")) use(*token);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/ordered_map.hpp"

namespace korvel::plugins {

class SecretStore {
 public:
  // Stores `value` under `name`, replacing what was there.
  void set(std::string name, std::string value);

  // The value under `name`, nullopt when none is stored.
  std::optional<std::string> get(std::string_view name) const;

  // The stored names in insertion order.
  std::vector<std::string> list_names() const;

  // Copies every environment variable whose name begins with `prefix` (case-sensitively) under
  // its full name, replacing stored values; other entries stay. The prefix has no default: ""
  // copies every variable of the process, credentials of unrelated services included, so a
  // caller has to ask for that explicitly.
  void load_from_env(std::string_view prefix);

  // Removes `name`; true when a value was removed.
  bool remove(std::string_view name);

 private:
  host::OrderedMap<std::string, std::string> secrets_;
};

}  // namespace korvel::plugins
