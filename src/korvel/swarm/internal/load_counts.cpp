#include "korvel/swarm/internal/load_counts.hpp"

#include <algorithm>

namespace korvel::swarm::internal {

namespace {

// The absent tenant (the default namespace) and every named one, kept apart: a name is marked.
std::string space_key(const interfaces::Tenant& tenant) {
  return tenant ? "." + *tenant : std::string();
}

void show_on_member(LoadCount& count) {
  if (!count.member) return;
  count.member->current_load = count.load;
  count.shown = count.load;
}

// A load written on the member since the count last showed one there counts.
void follow(LoadCount& count) {
  if (!count.registered || count.member->current_load == count.shown) return;
  count.load = count.member->current_load;
  count.shown = count.load;
}

}  // namespace

void LoadCounts::registered(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                            const interfaces::Tenant& tenant, std::int64_t given) {
  std::string space = space_key(tenant);
  std::shared_ptr<LoadCount> departed = departed_count(space, *descriptor);
  std::shared_ptr<LoadCount>& count = spaces_[space][descriptor->organization_id];
  if (!count) {
    // The record of a departed registration registered again carries that registration's slots,
    // as it shows them: its count stands for the id again.
    count = departed ? std::move(departed)
                     : std::make_shared<LoadCount>(
                           LoadCount{.filed_in = weak_from_this(),
                                     .space = std::move(space),
                                     .organization_id = descriptor->organization_id});
  }
  follow(*count);
  if (given != 0) count->load = given;
  forget_departure(count->space, descriptor->organization_id);
  count->registered = true;
  count->member = descriptor;
  show_on_member(*count);
}

std::int64_t LoadCounts::handed_in(const types::OrganizationDescriptor& descriptor,
                                   const interfaces::Tenant& tenant) {
  const std::string space = space_key(tenant);
  const std::shared_ptr<LoadCount>* count = find(space, descriptor.organization_id);
  if (count) {
    follow(**count);
    return descriptor.current_load == (*count)->load ? 0 : descriptor.current_load;
  }
  // A departed registration's record shows that registration's slots, not a load of its own.
  const std::shared_ptr<LoadCount> departed = departed_count(space, descriptor);
  return departed && descriptor.current_load == departed->shown ? 0 : descriptor.current_load;
}

void LoadCounts::departed(const std::string& organization_id, const interfaces::Tenant& tenant) {
  std::string key = space_key(tenant);
  const auto space = spaces_.find(key);
  // A departure again keeps the count the first one filed away.
  std::weak_ptr<LoadCount>& gone = departures_[std::move(key)][organization_id];
  if (space == spaces_.end()) return;
  const auto count = space->second.find(organization_id);
  if (count == space->second.end()) return;
  // The count lives on with the slots still out, each of which keeps it.
  gone = count->second;
  space->second.erase(count);
  if (space->second.empty()) spaces_.erase(space);
}

void LoadCounts::show(types::OrganizationDescriptor& descriptor, const interfaces::Tenant& tenant) {
  const std::string space = space_key(tenant);
  const std::shared_ptr<LoadCount>* found = find(space, descriptor.organization_id);
  if (!found) {
    if (departed_from(space, descriptor.organization_id)) descriptor.current_load = 0;
    return;
  }
  follow(**found);
  descriptor.current_load = (*found)->load;
}

std::shared_ptr<LoadCount> LoadCounts::take(
    const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
    const interfaces::Tenant& tenant) {
  std::string space = space_key(tenant);
  std::shared_ptr<LoadCount>& count = spaces_[space][descriptor->organization_id];
  if (!count) {
    const std::int64_t own =
        departed_from(space, descriptor->organization_id) ? 0 : descriptor->current_load;
    count = std::make_shared<LoadCount>(LoadCount{.load = own,
                                                  .member = descriptor,
                                                  .filed_in = weak_from_this(),
                                                  .space = std::move(space),
                                                  .organization_id = descriptor->organization_id});
  }
  follow(*count);
  count->load += 1;
  count->out += 1;
  show_on_member(*count);
  descriptor->current_load = count->load;
  return count;
}

void LoadCounts::give_back(LoadCount& count) {
  follow(count);
  count.out = std::max<std::int64_t>(0, count.out - 1);
  count.load = std::max<std::int64_t>(0, count.load - 1);
  show_on_member(count);
  // A count no registration made, back at 0 with no slot out, goes: the descriptors then show
  // their own load, which is what it started from.
  if (count.registered || count.load != 0 || count.out != 0) return;
  if (const std::shared_ptr<LoadCounts> table = count.filed_in.lock()) table->unfile(count);
}

const std::shared_ptr<LoadCount>* LoadCounts::find(const std::string& space,
                                                   const std::string& organization_id) const {
  const auto in_space = spaces_.find(space);
  if (in_space == spaces_.end()) return nullptr;
  const auto count = in_space->second.find(organization_id);
  return count == in_space->second.end() ? nullptr : &count->second;
}

bool LoadCounts::departed_from(const std::string& space, const std::string& organization_id) const {
  const auto in_space = departures_.find(space);
  return in_space != departures_.end() && in_space->second.contains(organization_id);
}

std::shared_ptr<LoadCount> LoadCounts::departed_count(
    const std::string& space, const types::OrganizationDescriptor& descriptor) const {
  const auto in_space = departures_.find(space);
  if (in_space == departures_.end()) return nullptr;
  const auto gone = in_space->second.find(descriptor.organization_id);
  if (gone == in_space->second.end()) return nullptr;
  std::shared_ptr<LoadCount> count = gone->second.lock();
  return count && count->member.get() == &descriptor ? count : nullptr;
}

void LoadCounts::forget_departure(const std::string& space, const std::string& organization_id) {
  const auto in_space = departures_.find(space);
  if (in_space == departures_.end()) return;
  in_space->second.erase(organization_id);
  if (in_space->second.empty()) departures_.erase(in_space);
}

void LoadCounts::unfile(const LoadCount& count) {
  const auto space = spaces_.find(count.space);
  if (space == spaces_.end()) return;
  const auto filed = space->second.find(count.organization_id);
  if (filed == space->second.end() || filed->second.get() != &count) return;
  space->second.erase(filed);
  if (space->second.empty()) spaces_.erase(space);
}

}  // namespace korvel::swarm::internal
