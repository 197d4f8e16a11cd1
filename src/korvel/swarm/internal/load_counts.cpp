#include "korvel/swarm/internal/load_counts.hpp"

#include <algorithm>
#include <iterator>

namespace korvel::swarm::internal {

namespace {

// Below this many counts no sweep runs: a table that small costs nothing to keep.
constexpr std::size_t kSweepFloor = 64;

// The absent tenant (the default namespace) and every named one, kept apart: a name is marked.
std::string space_key(const interfaces::Tenant& tenant) {
  return tenant ? "." + *tenant : std::string();
}

template <class A, class B>
bool same_owner(const A& a, const B& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

void write(LoadCount& count, types::OrganizationDescriptor& descriptor) {
  descriptor.current_load = count.load;
  descriptor.written_load.load = count.load;
  // Written there already: the weak pointer is not copied again.
  if (!same_owner(descriptor.written_load.count, count.self)) {
    descriptor.written_load.count = count.self;
  }
}

void write_on_member(LoadCount& count) {
  if (const auto member = count.member.lock()) write(count, *member);
}

// One slot more, written on `descriptor` and on the count's member.
void take_one(LoadCount& count, const std::shared_ptr<types::OrganizationDescriptor>& descriptor) {
  count.load += 1;
  count.out += 1;
  write(count, *descriptor);
  if (!same_owner(count.member, descriptor)) write_on_member(count);
}

bool idle_and_let_go(const LoadCount& count) { return count.out == 0 && count.member.expired(); }

}  // namespace

std::int64_t LoadCounts::handed_in(const types::OrganizationDescriptor& descriptor,
                                   std::int64_t given) {
  const bool written = descriptor.written_load.load == given && descriptor.current_load == given;
  return written ? 0 : given;
}

void LoadCounts::registered(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                            const interfaces::Tenant& tenant, std::int64_t given) {
  LoadCount& count = *count_of(space_key(tenant), descriptor->organization_id);
  if (given != 0) count.load = given;
  count.registered = true;
  count.member = descriptor;
  write(count, *descriptor);
  sweep_when_grown();
}

void LoadCounts::departed(const std::string& organization_id, const interfaces::Tenant& tenant) {
  const std::shared_ptr<LoadCount>* count = find(space_key(tenant), organization_id);
  // The slots still out keep the count alive until the last of them is back.
  if (count) unfile(**count);
}

void LoadCounts::show(types::OrganizationDescriptor& descriptor, const interfaces::Tenant& tenant) {
  const std::shared_ptr<LoadCount>* count = find(space_key(tenant), descriptor.organization_id);
  if (count) {
    write(**count, descriptor);
    return;
  }
  descriptor.current_load = 0;
  descriptor.written_load = {.load = 0};
}

std::shared_ptr<LoadCount> LoadCounts::take(
    const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
    const interfaces::Tenant& tenant) {
  std::shared_ptr<LoadCount> count = count_of(space_key(tenant), descriptor->organization_id);
  if (count->member.expired()) count->member = descriptor;
  take_one(*count, descriptor);
  sweep_when_grown();
  return count;
}

std::shared_ptr<LoadCount> LoadCounts::take_written(
    const std::shared_ptr<types::OrganizationDescriptor>& descriptor) {
  std::shared_ptr<LoadCount> count = descriptor->written_load.count.lock();
  if (!count || !count->standing || count->organization_id != descriptor->organization_id) {
    return nullptr;
  }
  take_one(*count, descriptor);
  return count;
}

void LoadCounts::give_back(LoadCount& count) {
  count.out = std::max<std::int64_t>(0, count.out - 1);
  count.load = std::max<std::int64_t>(0, count.load - 1);
  if (!count.standing) {
    // A departed count writes only on a member no other count has written on since.
    const auto member = count.member.lock();
    if (member && member->written_load.count.lock().get() == &count) write(count, *member);
    return;
  }
  write_on_member(count);
  // A count no registration made goes with its last slot; so does one whose registered
  // descriptor is gone.
  if (count.out != 0 || (count.registered && !count.member.expired())) return;
  if (const std::shared_ptr<LoadCounts> table = count.filed_in.lock()) table->unfile(count);
}

const std::shared_ptr<LoadCount>* LoadCounts::find(const std::string& space,
                                                   const std::string& organization_id) const {
  const auto in_space = spaces_.find(space);
  if (in_space == spaces_.end()) return nullptr;
  const auto count = in_space->second.find(organization_id);
  return count == in_space->second.end() ? nullptr : &count->second;
}

std::shared_ptr<LoadCount>& LoadCounts::count_of(const std::string& space,
                                                 const std::string& organization_id) {
  std::shared_ptr<LoadCount>& count = spaces_[space][organization_id];
  if (!count) {
    count = std::make_shared<LoadCount>();
    count->self = count;
    count->filed_in = weak_from_this();
    count->space = space;
    count->organization_id = organization_id;
    ++standing_;
  }
  return count;
}

void LoadCounts::unfile(LoadCount& count) {
  const auto space = spaces_.find(count.space);
  if (space == spaces_.end()) return;
  const auto filed = space->second.find(count.organization_id);
  if (filed == space->second.end() || filed->second.get() != &count) return;
  count.standing = false;
  space->second.erase(filed);
  --standing_;
  if (space->second.empty()) spaces_.erase(space);
}

void LoadCounts::sweep_when_grown() {
  if (standing_ < std::max(sweep_at_, kSweepFloor)) return;
  for (auto space = spaces_.begin(); space != spaces_.end();) {
    standing_ -= std::erase_if(space->second, [](auto& entry) {
      if (!idle_and_let_go(*entry.second)) return false;
      entry.second->standing = false;
      return true;
    });
    space = space->second.empty() ? spaces_.erase(space) : std::next(space);
  }
  sweep_at_ = 2 * standing_;
}

}  // namespace korvel::swarm::internal
