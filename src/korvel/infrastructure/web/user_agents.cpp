#include "korvel/infrastructure/web/user_agents.hpp"

#include <random>

namespace korvel::infrastructure::web {

namespace {

template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& pool) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> index(0, N - 1);
  return std::string(pool[index(generator)]);
}

}  // namespace

std::string get_random_ua() { return pick(ALL_UAS); }
std::string get_random_chrome_ua() { return pick(CHROME_UAS); }

}  // namespace korvel::infrastructure::web
