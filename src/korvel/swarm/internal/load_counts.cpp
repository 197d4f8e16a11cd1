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

void write_load(std::int64_t load, types::OrganizationDescriptor& descriptor) {
  descriptor.current_load = load;
  descriptor.written_load.load = load;
}

void write(const std::weak_ptr<LoadCounts>& counts, std::int64_t load,
           types::OrganizationDescriptor& descriptor) {
  write_load(load, descriptor);
  // Written there already: the weak pointer is not copied again.
  if (!same_owner(descriptor.written_load.counts, counts)) descriptor.written_load.counts = counts;
}

void write(const LoadCount& count, types::OrganizationDescriptor& descriptor) {
  write(count.filed_in, count.load, descriptor);
}

void write_on_member(const LoadCount& count) {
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
                                   const interfaces::Tenant& tenant, std::int64_t given) const {
  if (given == 0) return 0;
  if (descriptor.written_load.load == given && descriptor.current_load == given) return 0;
  const std::shared_ptr<LoadCount>* count = find(tenant, descriptor.organization_id);
  return count && (*count)->load == given ? 0 : given;
}

void LoadCounts::registered(const std::shared_ptr<types::OrganizationDescriptor>& descriptor,
                            const interfaces::Tenant& tenant, std::int64_t given) {
  LoadCount& count = *count_of(tenant, descriptor->organization_id);
  if (given != 0) count.load = given;
  count.registered = true;
  count.member = descriptor;
  write_load(count.load, *descriptor);
  claim(*descriptor);
  sweep_when_grown();
}

bool LoadCounts::claim(types::OrganizationDescriptor& descriptor) {
  if (!descriptor.written_load.counts.expired()) return false;
  descriptor.written_load.counts = weak_from_this();
  return true;
}

void LoadCounts::let_go(types::OrganizationDescriptor& descriptor) {
  if (same_owner(descriptor.written_load.counts, weak_from_this())) {
    descriptor.written_load.counts.reset();
  }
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
  } else {
    write(weak_from_this(), 0, descriptor);
  }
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

std::shared_ptr<LoadCounts> LoadCounts::counting(const types::OrganizationDescriptor& descriptor) {
  return descriptor.written_load.counts.lock();
}

void LoadCounts::give_back(LoadCount& count) {
  const std::int64_t before = count.load;
  count.out = std::max<std::int64_t>(0, count.out - 1);
  count.load = std::max<std::int64_t>(0, count.load - 1);
  const std::shared_ptr<LoadCounts> table = count.filed_in.lock();
  if (!table) {
    // The registry is gone: a member still noting its table counts on its own load now, where
    // slots taken on it since stand beside this one. It drops by this one.
    const auto member = count.member.lock();
    if (member && same_owner(member->written_load.counts, count.filed_in)) {
      write_load(std::max<std::int64_t>(0, member->current_load - 1), *member);
    }
    return;
  }
  if (!count.standing) {
    // A departed count writes on its member only while the member shows what it wrote: not
    // where it shows another load, nor where the count standing for the id now has it as member.
    const auto member = count.member.lock();
    if (!member || member->current_load != before || member->written_load.load != before ||
        !same_owner(member->written_load.counts, count.filed_in)) {
      return;
    }
    const std::shared_ptr<LoadCount>* standing = table->find(count.tenant, count.organization_id);
    if (standing && same_owner((*standing)->member, member)) return;
    write(count, *member);
    return;
  }
  write_on_member(count);
  // A count no registration made goes with its last slot; so does one whose registered
  // descriptor is gone.
  if (count.out != 0 || (count.registered && !count.member.expired())) return;
  table->unfile(count);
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
