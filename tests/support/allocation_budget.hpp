// Replaces the test program's global allocation functions, so that a test can count, measure or
// refuse the allocations of its own thread. It defines them: include it in one file of a program.
//
//   const std::size_t bytes = korvel::test_support::bytes_allocated_by([&] { build(); });
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace korvel::test_support {
namespace {

// The allocations of this thread while `on`: each one spends `budget`, the one that finds it at 0
// fails with bad_alloc (and only that one: ending a value may allocate), each counts in `balance`
// until freed and its size adds to `bytes`. With `refuse_all`, every one fails.
struct AllocationBudget {
  bool on = false;
  long budget = 0;
  long balance = 0;
  std::size_t bytes = 0;
  bool refuse_all = false;
};
thread_local AllocationBudget allocation_budget;

void* allocate(std::size_t size) {
  AllocationBudget& tracked = allocation_budget;
  if (tracked.on) {
    if (tracked.refuse_all || tracked.budget-- == 0) throw std::bad_alloc();
    ++tracked.balance;
    tracked.bytes += size;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  if (allocation_budget.on) --allocation_budget.balance;
  std::free(memory);
}

// The bytes `run` allocates on this thread, freed or not.
template <class Run>
std::size_t bytes_allocated_by(Run run) {
  allocation_budget = {.on = true, .budget = -1, .balance = 0};
  run();
  allocation_budget.on = false;
  return allocation_budget.bytes;
}

// The allocations `run` makes on this thread, freed or not.
template <class Run>
long allocations_made_by(Run run) {
  allocation_budget = {.on = true, .budget = -1, .balance = 0};
  run();
  allocation_budget.on = false;
  return -1 - allocation_budget.budget;
}

}  // namespace
}  // namespace korvel::test_support

// Every unaligned form, so that memory from any of them is freed by the matching one.
void* operator new(std::size_t size) { return korvel::test_support::allocate(size); }
void* operator new[](std::size_t size) { return korvel::test_support::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return korvel::test_support::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { korvel::test_support::release(memory); }
void operator delete[](void* memory) noexcept { korvel::test_support::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { korvel::test_support::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  korvel::test_support::release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  korvel::test_support::release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  korvel::test_support::release(memory);
}
