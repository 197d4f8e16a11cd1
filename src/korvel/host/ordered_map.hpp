// An insertion-ordered hash map for registries and stores.
//
// Iteration follows insertion order. Assigning to an existing key keeps its position; erasing a
// key and inserting it again puts it last. Lookups, insertions and erasures are O(1) on average,
// and an entry never moves while it is in the map: references and pointers to keys and values
// (from `get`, `at`, `operator[]`, iterators) stay valid until that entry is erased, also when
// the map itself is moved.
//
//   korvel::OrderedMap<std::string, int> counts;
//   counts.insert_or_assign("b", 1);
//   counts.insert_or_assign("a", 2);
//   counts.insert_or_assign("b", 3);   // "b" stays first
//   std::string order;
//   for (const auto& [key, value] : counts) order += key;   // "ba": b=3, a=2
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/keyed_hash.hpp"
#include "korvel/host/internal/probe_index.hpp"
#include "korvel/host/key_hash.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

// Insertion-ordered map from `K` to `V`.
//
// Iterators yield `const std::pair<K, V>&` and move forward; change a value through `it.value()`,
// `at`, `get` or `operator[]`. Erasing an entry invalidates only the iterators and references to
// that entry. Lookups by another type than `K` (a `std::string_view` for `std::string` keys) need
// a hash and an equality that declare `is_transparent`.
//
// Entries are built in nodes carved from a few blocks that grow geometrically (none moves, and
// an erased entry's node is reused by a later insertion), linked in insertion order; a map of more
// than `kScanLimit` entries also keeps an open-addressing index, which places keys by a hash under
// a key drawn per process (so keys from outside cannot be picked to land together). So a map
// allocates a handful of blocks, not a list node and a hash node per entry.
//
// The default hash is that of the host's hash tables (`KeyHash`, hash_tables.hpp): a key that is
// neither standard text nor an integer, enum or pointer names a hash of its own, also one that
// views its text, whose equality need not be that of the text (a key compared without regard to
// case: the text's hash would place equal keys apart).
template <class K, class V, class Hash = KeyHash<K>, class KeyEqual = std::equal_to<K>>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using size_type = std::size_t;

 private:
  // A node holds its entry from insertion to erasure, between its neighbours in insertion order.
  // A free node holds no entry and links to the next free one through `next`.
  struct Node {
    Node() noexcept {}
    ~Node() {}
    Node* prev = nullptr;
    Node* next = nullptr;
    union {
      value_type entry;
    };
  };

  // A block of nodes, its header in front of them; blocks are chained from the newest.
  struct Block {
    Block* older;
    size_type count;
  };

  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OrderedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    Iterator() = default;
    // A mutable iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iterator(const Iterator<false>& other) : node_(other.node_) {}

    reference operator*() const { return node_->entry; }
    pointer operator->() const { return &node_->entry; }
    // The entry's value, writable through a mutable iterator.
    std::conditional_t<Const, const V&, V&> value() const { return node_->entry.second; }

    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      node_ = node_->next;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

   private:
    friend class OrderedMap;
    friend class Iterator<!Const>;
    explicit Iterator(Node* node) : node_(node) {}
    Node* node_ = nullptr;
  };

  static constexpr bool kTransparent = requires { typename Hash::is_transparent; }
  &&requires { typename KeyEqual::is_transparent; };

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  // Maps up to this size find a key by walking their entries, with no index.
  static constexpr size_type kScanLimit = 8;

  OrderedMap() noexcept = default;
  // Later duplicates of a key in `entries` are ignored, as for `try_emplace`.
  OrderedMap(std::initializer_list<value_type> entries) : OrderedMap() {
    reserve(entries.size());
    for (const auto& entry : entries) try_emplace(entry.first, entry.second);
  }
  // Delegates first, so that a copy of an entry that throws part-way destroys what was copied.
  OrderedMap(const OrderedMap& other) : OrderedMap() {
    reserve(other.size_);
    for (const Node* node = other.head_; node != nullptr; node = node->next) {
      append(node->entry.first, node->entry.second);
    }
  }
  OrderedMap(OrderedMap&& other) noexcept { swap(other); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      OrderedMap copy(other);
      swap(copy);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      OrderedMap taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~OrderedMap() { release(); }

  void swap(OrderedMap& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(free_, other.free_);
    std::swap(fresh_, other.fresh_);
    std::swap(fresh_end_, other.fresh_end_);
    std::swap(blocks_, other.blocks_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    index_.swap(other.index_);
  }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  template <class Key>
  bool contains(const Key& key) const {
    return locate(key) != nullptr;
  }

  iterator begin() noexcept { return iterator(head_); }
  iterator end() noexcept { return iterator(nullptr); }
  const_iterator begin() const noexcept { return const_iterator(head_); }
  const_iterator end() const noexcept { return const_iterator(nullptr); }

  template <class Key>
  iterator find(const Key& key) {
    return iterator(locate(key));
  }
  template <class Key>
  const_iterator find(const Key& key) const {
    return const_iterator(locate(key));
  }

  // The value under `key`, or nullptr when absent.
  template <class Key>
  V* get(const Key& key) {
    Node* node = locate(key);
    return node == nullptr ? nullptr : &node->entry.second;
  }
  template <class Key>
  const V* get(const Key& key) const {
    const Node* node = locate(key);
    return node == nullptr ? nullptr : &node->entry.second;
  }

  // The value under `key`; raises KeyError naming the key when absent.
  template <class Key>
  V& at(const Key& key) {
    if (V* value = get(key)) return *value;
    throw KeyError(missing_key_message(key));
  }
  template <class Key>
  const V& at(const Key& key) const {
    if (const V* value = get(key)) return *value;
    throw KeyError(missing_key_message(key));
  }

  // The value under `key`, first inserting a default-constructed one at the end when absent.
  V& operator[](const K& key) { return try_emplace(key).first.value(); }
  V& operator[](K&& key) { return try_emplace(std::move(key)).first.value(); }

  // Sets `key` to `value`: a new key goes last, an existing one keeps its position.
  // Returns true when the key was new.
  template <class Value>
  bool insert_or_assign(K key, Value&& value) {
    if (V* existing = get(key)) {
      *existing = std::forward<Value>(value);
      return false;
    }
    append(std::move(key), std::forward<Value>(value));
    return true;
  }

  // Inserts `key` with a value built from `args` at the end unless the key is present (then
  // nothing changes). Returns the entry and whether it was inserted.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K key, Args&&... args) {
    if (Node* found = locate(key)) return {iterator(found), false};
    return {iterator(append(std::move(key), std::forward<Args>(args)...)), true};
  }

  // Removes `key`, keeping the order of the rest. Returns true when the key was present.
  template <class Key>
  bool erase(const Key& key) {
    Node* node = locate(key);
    if (node == nullptr) return false;
    remove(node);
    return true;
  }
  // Removes the entry at `pos`, keeping the order of the rest; returns the entry after it.
  iterator erase(const_iterator pos) {
    Node* next = pos.node_->next;
    remove(pos.node_);
    return iterator(next);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }

  // Removes `key` and returns its value, or nullopt when absent.
  template <class Key>
  std::optional<V> pop(const Key& key) {
    Node* node = locate(key);
    if (node == nullptr) return std::nullopt;
    std::optional<V> value(std::move(node->entry.second));
    remove(node);
    return value;
  }

  // Makes room for `count` entries, so inserting up to that many allocates nothing more.
  void reserve(size_type count) {
    if (count > capacity_) add_block(count - capacity_);
    if (count > kScanLimit) reserve_index(count);
  }

  void clear() noexcept {
    release();
    head_ = tail_ = free_ = fresh_ = fresh_end_ = nullptr;
    blocks_ = nullptr;
    size_ = capacity_ = 0;
    index_.reset();
  }

  // The keys in order.
  std::vector<K> keys() const {
    std::vector<K> result;
    result.reserve(size_);
    for (const auto& entry : *this) result.push_back(entry.first);
    return result;
  }

  // Equal when both hold the same keys with equal values, whatever the order (as dicts compare).
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const V* other = b.get(key);
      if (other == nullptr || !(*other == value)) return false;
    }
    return true;
  }

 private:
  friend struct internal::IndexInspector;

  // The node of `key`, or nullptr. Without a transparent hash, a key of another type is
  // converted once, as a lookup in a plain hash map would.
  template <class Key>
  Node* locate(const Key& key) const {
    if constexpr (kTransparent || std::is_same_v<Key, K>) {
      return locate_as_is(key);
    } else {
      const K converted(key);
      return locate_as_is(converted);
    }
  }
  template <class Key>
  Node* locate_as_is(const Key& key) const {
    if (!index_.built()) {
      for (Node* node = head_; node != nullptr; node = node->next) {
        if (equal_(node->entry.first, key)) return node;
      }
      return nullptr;
    }
    return index_.find(hash_of(key), [&](Node* node) { return equal_(node->entry.first, key); });
  }

  // Where the index places `key`: by a hash under the process's key, so that no outsider can pick
  // keys that land together. Any other hash than the keyed text one is hashed again under that
  // key, which also makes the index's low bits depend on all of its bits (a pointer's or a
  // number's plain hash leaves them patterned).
  template <class Key>
  std::uint32_t hash_of(const Key& key) const {
    if constexpr (std::is_same_v<Hash, internal::KeyedTextHash>) {
      return static_cast<std::uint32_t>(hash_(key));
    } else {
      return static_cast<std::uint32_t>(
          internal::keyed_rehash(static_cast<std::uint64_t>(hash_(key))));
    }
  }

  // Appends an entry whose key is absent. Whatever may throw runs before the map changes.
  template <class... Args>
  Node* append(K key, Args&&... args) {
    const bool indexed = index_.built() || size_ + 1 > kScanLimit;
    if (indexed) reserve_index(size_ + 1);
    Node* node = take_node();
    try {
      new (&node->entry) value_type(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                    std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      give_back(node);
      throw;
    }
    node->prev = tail_;
    node->next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = node;
    tail_ = node;
    ++size_;
    if (indexed) index_.place(node, hash_of(node->entry.first));
    return node;
  }

  void remove(Node* node) noexcept {
    if (index_.built()) index_.erase(node, hash_of(node->entry.first));
    (node->prev != nullptr ? node->prev->next : head_) = node->next;
    (node->next != nullptr ? node->next->prev : tail_) = node->prev;
    node->entry.~value_type();
    give_back(node);
    --size_;
  }

  // Gives the index room for `count` entries, building it from the entries on first use.
  void reserve_index(size_type count) {
    const bool building = !index_.built();
    index_.reserve(count);
    if (!building) return;
    for (Node* node = head_; node != nullptr; node = node->next) {
      index_.place(node, hash_of(node->entry.first));
    }
  }

  Node* take_node() {
    if (free_ != nullptr) {
      Node* node = free_;
      free_ = node->next;
      return node;
    }
    if (fresh_ == fresh_end_) add_block(std::max<size_type>(4, capacity_));
    return new (fresh_++) Node();
  }

  void give_back(Node* node) noexcept {
    node->next = free_;
    free_ = node;
  }

  static constexpr std::size_t nodes_offset() noexcept {
    return (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
  }
  static constexpr std::align_val_t block_alignment() noexcept {
    return std::align_val_t{std::max(alignof(Block), alignof(Node))};
  }
  static std::size_t block_bytes(size_type count) noexcept {
    return nodes_offset() + count * sizeof(Node);
  }

  // Adds a block of `count` nodes; the nodes the last block had left join the free ones.
  void add_block(size_type count) {
    void* memory = ::operator new(block_bytes(count), block_alignment());
    blocks_ = new (memory) Block{blocks_, count};
    while (fresh_ != fresh_end_) give_back(new (fresh_++) Node());
    fresh_ = reinterpret_cast<Node*>(static_cast<std::byte*>(memory) + nodes_offset());
    fresh_end_ = fresh_ + count;
    capacity_ += count;
  }

  // Destroys every entry and frees every block (the members are left for the caller to reset).
  void release() noexcept {
    for (Node* node = head_; node != nullptr; node = node->next) node->entry.~value_type();
    while (blocks_ != nullptr) {
      Block* older = blocks_->older;
      ::operator delete(blocks_, block_alignment());
      blocks_ = older;
    }
  }

  template <class Key>
  static std::string missing_key_message(const Key& key) {
    if constexpr (std::convertible_to<const Key&, std::string_view>) {
      return repr_string(std::string_view(key));
    } else if constexpr (fmt::is_formattable<Key>::value) {
      return fmt::format("{}", key);
    } else {
      return "key not found";
    }
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  // The nodes of the newest block that were never used, [fresh_, fresh_end_).
  Node* fresh_ = nullptr;
  Node* fresh_end_ = nullptr;
  Block* blocks_ = nullptr;
  size_type size_ = 0;
  size_type capacity_ = 0;  // nodes in every block
  internal::ProbeIndex<Node*> index_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] KeyEqual equal_;
};

}  // namespace korvel::host

namespace korvel {
using host::OrderedMap;
}  // namespace korvel
