// The load slots of member organizations, counted by the library itself: per namespace, one count
// per registration of an organization id.
//
// The load of an id in a namespace is its count alone: the load its registration set, with the
// slots taken there since and not given back. A registration handed a load sets it, one handed
// none carries it over; a departure takes the count away from its id, and its slots still come
// back to it, never to a count of the id's next registration. The count is written on the
// descriptors it is shown on as `current_load` and never read back from them: the one load read
// from a descriptor is the one a registration is handed (`handed_in`). A descriptor notes the
// table counting it (`WrittenLoad`): the one whose reads or takes last wrote on it, else the first
// that registered it, so that a caller holding only the descriptor (a distributor without a
// registry) counts its slots here too. Every step here is one synchronous step, so no caller's
// cut falls inside one and no call waits for another.
//
// What is kept follows what is live: a count stands in the table while its registration does and
// while it has slots out; a departed one lives only as long as its slots; an idle count whose
// registered descriptor is gone (the host's registry let it go without a departure) is dropped by
// a sweep that runs each time the table has doubled since the last one.
#pragma once

#include <cstddef>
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
  std::int64_t load = 0;  // written as `current_load`
  std::int64_t out = 0;   // slots taken and not given back
  // The descriptor its registration was given (or its first slot was taken on), not kept alive.
  std::weak_ptr<types::OrganizationDescriptor> member;
  // Set by a registration; a count made by a take alone goes once its slots are back.
  bool registered = false;
  // Whether it stands for its id in the table; a departed or dropped count only takes its slots
  // back, and writes its load on its member only while nothing else counts the id there since.
  bool standing = true;
  // The table it is filed in, and where.
  std::weak_ptr<LoadCounts> filed_in;
  interfaces::Tenant tenant;
  std::string organization_id;
};

class LoadCounts : public std::enable_shared_from_this<LoadCounts> {
 public:
  // The load a registration in `tenant`'s namespace handed `descriptor` with `given` hands in:
  // `given`, or 0 (none) when that is the load the library last wrote on the descriptor and it
  // still shows it, or the load its id counts there now (a copy of what a read showed).
  std::int64_t handed_in(const types::OrganizationDescriptor& descriptor,
                         const interfaces::Tenant& tenant, std::int64_t given) const;
  // Notes this table as counting `descriptor` when no table still alive does; whether it did. A
  // registration notes no more than that: a descriptor a registry in front of this one (whose
  // reads hand it out) registers here stays that registry's.
  bool claim(types::OrganizationDescriptor& descriptor);
  // Undoes `claim` for a registration that counted nothing: `descriptor`, when it notes this
  // table, notes none, and counts on its own load as before.
  void let_go(types::OrganizationDescriptor& descriptor);
  // `descriptor`, handed in with load `given`, is the member of its id in `tenant`'s namespace
  // now: a non-zero `given` sets the count, 0 carries it over; `descriptor` shows it and is
  // claimed (`claim`).
  void registered(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                  const interfaces::Tenant& tenant, std::int64_t given);
  // The id left `tenant`'s namespace: its count stands for it no longer. An id counting nothing
  // there leaves nothing behind.
  void departed(const std::string& organization_id, const interfaces::Tenant& tenant);
  // Writes on `descriptor` the load counted for its id in `tenant`'s namespace (0 when none is).
  // The descriptor notes this table as counting it.
  void show(types::OrganizationDescriptor& descriptor, const interfaces::Tenant& tenant);
  // Takes one slot of `descriptor`'s id in `tenant`'s namespace; `descriptor` and the count's
  // member show the raised load.
  std::shared_ptr<LoadCount> take(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                                  const interfaces::Tenant& tenant);
  // The table counting `descriptor`, while it lives; null for one no table counts (or a copy
  // made through its text form or field by field).
  static std::shared_ptr<LoadCounts> counting(const types::OrganizationDescriptor& descriptor);
  // Gives one slot of `count` back: its load drops by one, never below 0, written on its member.
  // A count that no longer stands writes there only while the member still shows what it wrote
  // and is not the member of the count standing for its id now. Once the table is gone, a member
  // still noting it counts on its own load: it drops by one.
  static void give_back(LoadCount& count);

  // The counts standing, over every namespace.
  std::size_t size() const noexcept { return standing_; }

 private:
  using Space = host::HashMap<std::string, std::shared_ptr<LoadCount>>;

  // The counts of `tenant`'s namespace, or null when none stands there.
  const Space* space_of(const interfaces::Tenant& tenant) const;
  const std::shared_ptr<LoadCount>* find(const interfaces::Tenant& tenant,
                                         const std::string& organization_id) const;
  // The count of the id in `tenant`'s namespace, filed anew when none stands.
  std::shared_ptr<LoadCount>& count_of(const interfaces::Tenant& tenant,
                                       const std::string& organization_id);
  // Unfiles `count` when it still stands for its id.
  void unfile(LoadCount& count);
  // Drops every idle count whose member is gone, once the table has doubled since the last sweep.
  void sweep_when_grown();

  // Per organization id, in the default namespace and in each named one that counts any.
  Space default_space_;
  host::HashMap<std::string, Space> named_;
  std::size_t standing_ = 0;
  std::size_t sweep_at_ = 0;
};

}  // namespace korvel::swarm::internal
