// Where the load slots taken from an organization's descriptor went when a re-registration
// replaced that descriptor in place and took its load over.
//
// Entries hold neither descriptor: one serves only while someone (an open assignment) still
// holds the replaced descriptor, and every entry names the latest holder of its slots, so a
// look-up reads one entry. A re-registration or an unregister of an id reads only that id's
// entries; every id is pruned once the ids holding entries have doubled.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::internal {

class SlotHandovers {
 public:
  using Descriptor = std::shared_ptr<types::OrganizationDescriptor>;

  // `stored` is the member of its id now: it carries its own slots, whatever it handed over
  // before.
  void stored(const Descriptor& stored);
  // `by` replaced `replaced` in place and took its load over: the slots taken from `replaced`,
  // and those handed to it before, are `by`'s from now on.
  void hand_over(const Descriptor& replaced, const Descriptor& by);
  // The id left its registry: its slots stay where they were taken.
  void left(const std::string& organization_id);
  // The descriptor now carrying the slots taken from `taken_from`: the latest one handed them,
  // else `taken_from` itself.
  Descriptor holder(const Descriptor& taken_from) const;

 private:
  struct Handover {
    std::weak_ptr<types::OrganizationDescriptor> replaced;
    std::weak_ptr<types::OrganizationDescriptor> by;
  };
  using Handovers = std::vector<Handover>;

  // Drops the entries of `organization_id` that serve no one (and, with `stored`, the one of that
  // descriptor), and the id's list once it is empty.
  void prune(const std::string& organization_id,
             const types::OrganizationDescriptor* stored = nullptr);
  void prune_all_when_grown();

  // Per organization id (in every namespace).
  host::HashMap<std::string, Handovers> handovers_;
  // The ids holding entries after the last pruning of them all.
  std::size_t pruned_ids_ = 0;
};

}  // namespace korvel::swarm::internal
