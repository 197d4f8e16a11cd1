#include "korvel/swarm/distribution/strategies/random.hpp"

#include <cstdint>
#include <cstring>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::swarm::distribution::strategies {

namespace {

std::mt19937_64 seeded_from_system() {
  auto bytes = host::random_bytes(sizeof(std::uint64_t));
  std::uint64_t seed = 0;
  std::memcpy(&seed, bytes.data(), sizeof seed);
  return std::mt19937_64{seed};
}

}  // namespace

RandomStrategy::RandomStrategy(std::optional<std::mt19937_64> rng)
    : rng_(rng ? *rng : seeded_from_system()) {}

std::string RandomStrategy::name() const { return types::DistributionStrategyType::RANDOM.value(); }

interfaces::OrganizationPtr RandomStrategy::choose(const interfaces::OrganizationList& candidates) {
  if (candidates.empty()) throw host::ValueError("no candidates to choose from");
  std::uniform_int_distribution<std::size_t> position(0, candidates.size() - 1);
  return candidates[position(rng_)];
}

async::Task<interfaces::OrganizationPtr> RandomStrategy::select(
    interfaces::TaskPtr /*task*/, interfaces::OrganizationList candidates) {
  co_return choose(candidates);
}

}  // namespace korvel::swarm::distribution::strategies
