// Where the MCP client tests find their servers: the npm servers installed into the build tree,
// started with node over their standard streams or on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::tools::mcp::testing {

inline std::filesystem::path npm_server_script(const std::string& package) {
  return std::filesystem::path(KORVEL_MCP_PEERS_DIR) / "@modelcontextprotocol" / package / "dist" /
         "index.js";
}

// The argv that starts `package` with `arguments`, or nullopt when it is not installed.
inline std::optional<std::vector<std::string>> npm_server(const std::string& package,
                                                          std::vector<std::string> arguments = {}) {
  auto script = npm_server_script(package);
  if (!std::filesystem::exists(script)) return std::nullopt;
  std::vector<std::string> argv{"node", script.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

#define KORVEL_REQUIRE_NPM_SERVER(var, package, ...)                                               \
  auto var##_found =                                                                               \
      ::korvel::tools::mcp::testing::npm_server(package __VA_OPT__(, ) __VA_ARGS__);               \
  if (!var##_found) {                                                                              \
    GTEST_SKIP() << "MCP server " << package << " is not installed under " << KORVEL_MCP_PEERS_DIR \
                 << " (npm ci of tests/peers/mcp failed or was offline)";                          \
  }                                                                                                \
  const std::vector<std::string>& var = *var##_found

}  // namespace korvel::tools::mcp::testing
