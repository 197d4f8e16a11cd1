// The load slots of member organizations, counted by the library itself: per namespace, one count
// per registration of an organization id.
//
// A count stands for its id while the registration stands: a registration with a load sets it,
// one without carries it over, a departure files it away (its slots still come back to it, and
// the id's next registration starts from what it was given). Every step here is one synchronous
// step, so no caller's cut falls inside one and no call waits for another. The descriptor a count
// was last registered with, or first taken from, shows it as `current_load` after each change.
// The one registered is the organization's own record where the registry keeps what it is given
// (the library's registry hands it out itself), which others change in place: a load written on
// it since the count last showed one there (by a distributor without a registry, by a host's own
// code, by another registry or namespace holding the same record) is the load from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/host/hash_tables.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::internal {

class LoadCounts;

// The load of one registration of an organization id in one namespace.
struct LoadCount {
  std::int64_t load = 0;                                  // shown as `current_load`
  std::int64_t out = 0;                                   // slots taken and not given back
  std::shared_ptr<types::OrganizationDescriptor> member;  // shows `load`
  std::int64_t shown = 0;                                 // what `member` was last shown
  // Set by a registration; a count made by a take alone goes once nothing is counted.
  bool registered = false;
  // The table it is filed in while it stands for its id, and where.
  std::weak_ptr<LoadCounts> filed_in;
  std::string space;
  std::string organization_id;
};

class LoadCounts : public std::enable_shared_from_this<LoadCounts> {
 public:
  // `descriptor`, handed in with load `given`, is the member of its id in `tenant`'s namespace
  // now: a non-zero `given` sets the count, 0 carries it over; `descriptor` shows it. The record
  // of a departed registration whose slots are still counted takes that count up again.
  void registered(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                  const interfaces::Tenant& tenant, std::int64_t given);
  // The load `descriptor` is handed in with to a registration beginning now: its `current_load`,
  // or 0 when that is only what the library showed on it (the load counted for its id now, or on
  // a departed registration's record its slots), so that slots taken or given back while the
  // registration waits are kept.
  std::int64_t handed_in(const types::OrganizationDescriptor& descriptor,
                         const interfaces::Tenant& tenant);
  // The id left `tenant`'s namespace: its count is filed away with the slots still out.
  void departed(const std::string& organization_id, const interfaces::Tenant& tenant);
  // Sets `descriptor.current_load` to the load counted for its id in `tenant`'s namespace. Where
  // none is, the descriptor's own load stands (one a host's registry holds from its own store),
  // unless the id departed there since it was last registered: then 0.
  void show(types::OrganizationDescriptor& descriptor, const interfaces::Tenant& tenant);
  // Takes one slot of `descriptor`'s id in `tenant`'s namespace (counted from what `show` shows
  // when no count stands); `descriptor` and the count's member show the raised load.
  std::shared_ptr<LoadCount> take(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                                  const interfaces::Tenant& tenant);
  // Gives one slot of `count` back: its load drops by one, never below 0, shown by its member.
  static void give_back(LoadCount& count);

 private:
  using Space = host::HashMap<std::string, std::shared_ptr<LoadCount>>;

  const std::shared_ptr<LoadCount>* find(const std::string& space,
                                         const std::string& organization_id) const;
  // Unfiles `count` when it still stands for its id.
  void unfile(const LoadCount& count);
  // Whether the id's last step in `space` was a departure: a descriptor's own load then shows
  // what the library wrote for the departed registration, not a load of the host's.
  bool departed_from(const std::string& space, const std::string& organization_id) const;
  void forget_departure(const std::string& space, const std::string& organization_id);
  // The departed count of `descriptor`'s id in `space` still counting slots, when `descriptor` is
  // the record it shows on.
  std::shared_ptr<LoadCount> departed_count(const std::string& space,
                                            const types::OrganizationDescriptor& descriptor) const;

  // Per namespace key (`space_key`), per organization id.
  host::HashMap<std::string, Space> spaces_;
  // Per namespace key, the ids that departed and were not registered again, with the departed
  // count while its slots keep it.
  host::HashMap<std::string, host::HashMap<std::string, std::weak_ptr<LoadCount>>> departures_;
};

}  // namespace korvel::swarm::internal
