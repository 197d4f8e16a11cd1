#include "korvel/swarm/internal/load_counts.hpp"

#include <algorithm>
#include <iterator>

namespace korvel::swarm::internal {

namespace {

// Below this many counts no sweep runs: a table that small costs nothing to keep.
constexpr std::size_t kSweepFloor = 64;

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
  LoadCount& count = *count_of(tenant, descriptor->organization_id);
  if (given != 0) count.load = given;
  count.registered = true;
  count.member = descriptor;
  write(count, *descriptor);
  sweep_when_grown();
}

void LoadCounts::departed(const std::string& organization_id, const interfaces::Tenant& tenant) {
  const std::shared_ptr<LoadCount>* count = find(tenant, organization_id);
  // The slots still out keep the count alive until the last of them is back.
  if (count) unfile(**count);
}

void LoadCounts::show(types::OrganizationDescriptor& descriptor, const interfaces::Tenant& tenant) {
  const std::shared_ptr<LoadCount>* count = find(tenant, descriptor.organization_id);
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
  std::shared_ptr<LoadCount> count = count_of(tenant, descriptor->organization_id);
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
    if (!member || member->written_load.count.lock().get() != &count) return;
    // Slots may have been counted on the member's own load since this count last wrote there:
    // the member drops by what this count dropped from then, and those slots stay counted.
    const std::int64_t dropped =
        member->written_load.load.value_or(member->current_load) - count.load;
    member->current_load = std::max<std::int64_t>(0, member->current_load - dropped);
    member->written_load.load = count.load;
    return;
  }
  write_on_member(count);
  // A count no registration made goes with its last slot; so does one whose registered
  // descriptor is gone.
  if (count.out != 0 || (count.registered && !count.member.expired())) return;
  if (const std::shared_ptr<LoadCounts> table = count.filed_in.lock()) table->unfile(count);
}

const LoadCounts::Space* LoadCounts::space_of(const interfaces::Tenant& tenant) const {
  if (!tenant) return &default_space_;
  const auto named = named_.find(*tenant);
  return named == named_.end() ? nullptr : &named->second;
}

const std::shared_ptr<LoadCount>* LoadCounts::find(const interfaces::Tenant& tenant,
                                                   const std::string& organization_id) const {
  const Space* space = space_of(tenant);
  if (!space) return nullptr;
  const auto count = space->find(organization_id);
  return count == space->end() ? nullptr : &count->second;
}

std::shared_ptr<LoadCount>& LoadCounts::count_of(const interfaces::Tenant& tenant,
                                                 const std::string& organization_id) {
  Space& space = tenant ? named_[*tenant] : default_space_;
  std::shared_ptr<LoadCount>& count = space[organization_id];
  if (!count) {
    count = std::make_shared<LoadCount>();
    count->self = count;
    count->filed_in = weak_from_this();
    count->tenant = tenant;
    count->organization_id = organization_id;
    ++standing_;
  }
  return count;
}

void LoadCounts::unfile(LoadCount& count) {
  Space* space = &default_space_;
  if (count.tenant) {
    const auto named = named_.find(*count.tenant);
    if (named == named_.end()) return;
    space = &named->second;
  }
  const auto filed = space->find(count.organization_id);
  if (filed == space->end() || filed->second.get() != &count) return;
  count.standing = false;
  // The table's may be the last reference: `count` is read below.
  const std::shared_ptr<LoadCount> unfiled = std::move(filed->second);
  space->erase(filed);
  --standing_;
  if (count.tenant && space->empty()) named_.erase(*count.tenant);
}

void LoadCounts::sweep_when_grown() {
  if (standing_ < std::max(sweep_at_, kSweepFloor)) return;
  const auto sweep = [this](Space& space) {
    standing_ -= std::erase_if(space, [](auto& entry) {
      if (!idle_and_let_go(*entry.second)) return false;
      entry.second->standing = false;
      return true;
    });
  };
  sweep(default_space_);
  for (auto named = named_.begin(); named != named_.end();) {
    sweep(named->second);
    named = named->second.empty() ? named_.erase(named) : std::next(named);
  }
  sweep_at_ = 2 * standing_;
}

}  // namespace korvel::swarm::internal
