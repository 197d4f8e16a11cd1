#include "korvel/tools/contracts.hpp"

#include <boost/container_hash/hash.hpp>
#include <boost/mp11/algorithm.hpp>

namespace korvel::tools {

std::string ToolPermission::for_tool(std::string_view name, std::string_view action) {
  std::string text = "tool:";
  text.append(name).append(":").append(action);
  return text;
}

}  // namespace korvel::tools

std::size_t std::hash<korvel::tools::ToolCapability>::operator()(
    const korvel::tools::ToolCapability& capability) const {
  std::size_t seed = 0;
  using Fields =
      boost::describe::describe_members<korvel::tools::ToolCapability, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Fields>(
      [&](auto field) { boost::hash_combine(seed, capability.*field.pointer); });
  return seed;
}
