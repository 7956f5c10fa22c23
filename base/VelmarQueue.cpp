// Lock-free FIFO queue after Ladan-Mozes and Shavit, "An optimistic approach
// to lock-free FIFO queues" (DISC 2004): producers swing the tail with one
// compare-exchange and write the newer-neighbour link afterwards; consumers
// repair those links from the tail when they find one stale.
//
// Node lifetime. A node is returned to the queue's pool, never to the system,
// and only when two things have happened: the head has moved past it (it is
// no longer the dummy) and its item has been copied out by the consumer that
// dequeued it. Threads may still read the links of a node that went back to
// the pool (a consumer that read the old head, a producer writing its late
// link, a consumer repairing links); those reads land in valid memory, and
// because every node incarnation carries the tag of the tail that published
// it, a link from an older incarnation never matches the tag it is checked
// against.
#include <cstring>

#include "base/Velmar.h"

namespace gd {

struct TVelmarThreadSafeQueue::Node {
  TVelmarAtomicPair Prev;   // the next newer node, with its predecessor's tag
  TVelmarAtomicPair Next;   // the next older node, with this node's tag
  std::uintptr_t PoolLink;  // free-list link while the node is pooled
  // Two holds while an item is live: one released when the head moves past
  // the node, one when its item has been copied out.
  std::atomic<std::uint32_t> Holds;
  std::uint32_t Unused;
};
static_assert(sizeof(TVelmarAtomicPair) * 2 + 16 == 48);

namespace {
constexpr std::size_t kNodeHeader = 48;
constexpr std::size_t kChunkHeader = 64;
constexpr std::uint32_t kMaxChunkShift = 8;  // chunks grow from 16 to 4096 nodes

unsigned char* ItemOf(void* node) { return static_cast<unsigned char*>(node) + kNodeHeader; }
}  // namespace

TVelmarThreadSafeQueue::TVelmarThreadSafeQueue(std::int32_t itemSize, bool cacheLineAligned)
    : itemSize_(itemSize < 0 ? 0 : itemSize), cacheLineAligned_(cacheLineAligned) {
  static_assert(sizeof(Node) == kNodeHeader);
  const std::size_t alignment = cacheLineAligned_ ? 64 : 16;
  const std::size_t size = (kNodeHeader + static_cast<std::size_t>(itemSize_) + alignment - 1) / alignment * alignment;
  nodeSize_ = static_cast<std::int32_t>(size);
  Node* dummy = AllocateNode();
  dummy->Prev.Store({});
  dummy->Next.Store({});
  dummy->Holds.store(1);  // the dummy's item is not live
  head_.Store({dummy, 0});
  tail_.Store({dummy, 0});
}

TVelmarThreadSafeQueue::~TVelmarThreadSafeQueue() {
  FinalizeRemainingItems();
  void* chunk = chunks_.load();
  while (chunk != nullptr) {
    void* next = *static_cast<void**>(chunk);
    FreeMemAligned(chunk);
    chunk = next;
  }
}

void TVelmarThreadSafeQueue::InitializeItem(void*) {}
void TVelmarThreadSafeQueue::FinalizeItem(void*) {}
void TVelmarThreadSafeQueue::CopyItem(const void* source, void* destination) {
  std::memcpy(destination, source, static_cast<std::size_t>(itemSize_));
}
void TVelmarThreadSafeQueue::MoveItem(void* source, void* destination) { CopyItem(source, destination); }

TVelmarThreadSafeQueue::Node* TVelmarThreadSafeQueue::AllocateNode() {
  if (void* link = freeNodes_.Pop()) {
    return reinterpret_cast<Node*>(static_cast<unsigned char*>(link) - offsetof(Node, PoolLink));
  }
  // Pool empty: add a chunk. Concurrent producers may each add one; both end
  // up in the pool.
  const std::uint32_t index = chunkCount_.fetch_add(1);
  const std::size_t count = std::size_t{16} << std::min(index, kMaxChunkShift);
  const std::size_t alignment = cacheLineAligned_ ? 64 : 16;
  void* chunk = GetMemAligned(kChunkHeader + count * static_cast<std::size_t>(nodeSize_), alignment);
  void* head = chunks_.load();
  do {
    *static_cast<void**>(chunk) = head;
  } while (!chunks_.compare_exchange_weak(head, chunk));

  unsigned char* first = static_cast<unsigned char*>(chunk) + kChunkHeader;
  auto nodeAt = [&](std::size_t i) { return reinterpret_cast<Node*>(first + i * static_cast<std::size_t>(nodeSize_)); };
  for (std::size_t i = 0; i < count; ++i) ::new (nodeAt(i)) Node{};
  // Node 0 goes to the caller, nodes 1 .. count - 1 to the pool as one chain.
  for (std::size_t i = 1; i + 1 < count; ++i) {
    std::atomic_ref<std::uintptr_t>(nodeAt(i)->PoolLink)
        .store(reinterpret_cast<std::uintptr_t>(&nodeAt(i + 1)->PoolLink), std::memory_order_relaxed);
  }
  pooledNodes_.fetch_add(count);
  freeNodes_.PushChain(&nodeAt(1)->PoolLink, &nodeAt(count - 1)->PoolLink);
  return reinterpret_cast<Node*>(first);
}

void TVelmarThreadSafeQueue::ReleaseHold(Node* node) {
  if (node->Holds.fetch_sub(1, std::memory_order_acq_rel) == 1) freeNodes_.Push(&node->PoolLink);
}

void TVelmarThreadSafeQueue::Enqueue(const void* item) {
  Node* node = AllocateNode();
  void* slot = ItemOf(node);
  InitializeItem(slot);
  try {
    CopyItem(item, slot);
  } catch (...) {
    FinalizeItem(slot);
    freeNodes_.Push(&node->PoolLink);
    throw;
  }
  Publish(node);
}

void TVelmarThreadSafeQueue::EnqueueMoving(void* item) {
  Node* node = AllocateNode();
  void* slot = ItemOf(node);
  InitializeItem(slot);
  try {
    MoveItem(item, slot);
  } catch (...) {
    FinalizeItem(slot);
    freeNodes_.Push(&node->PoolLink);
    throw;
  }
  Publish(node);
}

void TVelmarThreadSafeQueue::Publish(Node* node) {
  node->Prev.Store({});
  node->Holds.store(2, std::memory_order_relaxed);
  TVelmarTaggedPointerPair tail = tail_.Load();
  for (;;) {
    node->Next.Store({tail.Pointer, tail.Tag + 1});
    const TVelmarTaggedPointerPair found = CompareExchange128(tail_, {node, tail.Tag + 1}, tail);
    if (found == tail) break;
    tail = found;
  }
  // Late by design: consumers that need this link before it is written
  // rebuild it from the tail (FixList).
  static_cast<Node*>(tail.Pointer)->Prev.Store({node, tail.Tag});
}

bool TVelmarThreadSafeQueue::Dequeue(void* item) { return Take(item); }

bool TVelmarThreadSafeQueue::Take(void* destination) {
  for (;;) {
    const TVelmarTaggedPointerPair head = head_.Load();
    const TVelmarTaggedPointerPair tail = tail_.Load();
    Node* dummy = static_cast<Node*>(head.Pointer);
    const TVelmarTaggedPointerPair prev = dummy->Prev.Load();
    // Tail equal to a head read before it means the queue was empty at the
    // moment the tail was read (tags are unique per node incarnation).
    if (head == tail) return false;
    if (prev.Pointer == nullptr || prev.Tag != head.Tag) {
      // The newer-neighbour link is not written yet or belongs to an older
      // incarnation: rebuild the links instead of waiting for the producer.
      FixList(tail, head);
      continue;
    }
    if (CompareExchange128(head_, {prev.Pointer, head.Tag + 1}, head) != head) continue;
    // This thread owns the item of `first`, the new dummy.
    Node* first = static_cast<Node*>(prev.Pointer);
    void* slot = ItemOf(first);
    try {
      if (destination != nullptr) MoveItem(slot, destination);
    } catch (...) {
      FinalizeItem(slot);
      ReleaseHold(first);
      ReleaseHold(dummy);
      throw;
    }
    FinalizeItem(slot);
    ReleaseHold(first);
    ReleaseHold(dummy);
    return true;
  }
}

void TVelmarThreadSafeQueue::FixList(TVelmarTaggedPointerPair tail, TVelmarTaggedPointerPair head) {
  TVelmarTaggedPointerPair current = tail;
  while (current != head && head_.Load() == head) {
    const TVelmarTaggedPointerPair older = static_cast<Node*>(current.Pointer)->Next.Load();
    if (older.Pointer == nullptr) return;  // a node that went back to the pool meanwhile
    static_cast<Node*>(older.Pointer)->Prev.Store({current.Pointer, current.Tag - 1});
    current = {older.Pointer, current.Tag - 1};
  }
}

void TVelmarThreadSafeQueue::FinalizeRemainingItems() {
  while (Take(nullptr)) {
  }
}

}  // namespace gd
