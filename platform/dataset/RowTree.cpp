/*
 * Keeps an ordered sequence of ids and their 64-bit keys in linked leaves, with copies of each
 * subtree's first pair in the inner nodes for routing. Nothing here compares elements: bulk builds
 * take their ids in final order, and single inserts receive the position found by the header's
 * search. A full leaf splits and the change climbs through LinkAfter and InsertChild; an emptied
 * leaf is unlinked and the change climbs through RemoveChild. FirstChanged corrects the separators
 * when an insert or erase gives a subtree a new first element. Leaves live in slabs and inner
 * nodes come from plain new, so the two are released differently.
 */
#include "platform/dataset/RowTree.h"

#include <cstring>
#include <new>

#include "platform/ParallelFor.h"
#include "platform/dataset/HugeAlloc.h"

namespace zk::internal {

TRowTree::~TRowTree() {
  Clear();
  // Clear may keep one small slab for reuse, so it has to be released separately here.
  FreeSlabs();
}

TRowTree::TLeaf* TRowTree::NewLeaf() { return new (LeafSlot()) TLeaf; }

// Tries the free list, then the rest of the current slab, then a new slab. The memory is raw, and
// the caller constructs the TLeaf in it. The list and the slab cursor are changed without a lock,
// so calls must not overlap.
void* TRowTree::LeafSlot() {
  if (FFreeLeaves != nullptr) {
    void* p = FFreeLeaves;
    // A free slot holds the address of the next free slot in its first bytes, so the list needs no
    // memory of its own.
    FFreeLeaves = *static_cast<void**>(p);
    return p;
  }
  if (FSlabLeft < sizeof(TLeaf)) {
    // Slabs hold 4 leaves, then 8, then 16 and so on. Once the size reaches kHugeThreshold it is
    // cut to exactly that, and FNextSlab stops growing, so later slabs take the same branch.
    const size_t leaves = FNextSlab == 0 ? 4 : FNextSlab;
    size_t bytes = leaves * sizeof(TLeaf);
    void* slab;
    if (bytes >= kHugeThreshold) {
      bytes = kHugeThreshold;
      slab = HugeAllocate(bytes);
    } else {
      slab = ::operator new(bytes);
      FNextSlab = leaves * 2;
    }
    FSlabs.emplace_back(slab, bytes);
    FSlabCur = static_cast<char*>(slab);
    FSlabLeft = bytes;
  }
  void* p = FSlabCur;
  FSlabCur += sizeof(TLeaf);
  FSlabLeft -= sizeof(TLeaf);
  return p;
}

// The link overwrites the start of the node, so the leaf must already be out of the tree and the
// leaf list.
void TRowTree::FreeLeaf(TLeaf* leaf) {
  *reinterpret_cast<void**>(leaf) = FFreeLeaves;
  FFreeLeaves = leaf;
}

void TRowTree::FreeSlabs() {
  for (const auto& [slab, bytes] : FSlabs) {
    // The recorded size tells which allocator made the slab: ordinary slabs are always below the
    // threshold, huge ones exactly at it.
    if (bytes >= kHugeThreshold) {
      HugeFree(slab, bytes);
    } else {
      ::operator delete(slab);
    }
  }
  FSlabs.clear();
  FFreeLeaves = nullptr;
  FSlabCur = nullptr;
  FSlabLeft = 0;
  FNextSlab = 0;
}

void TRowTree::FreeNode(TNode* n) {
  if (n->Leaf) return;  // leaves go with their slabs
  TInner* inner = AsInner(n);
  for (int i = 0; i < inner->Count; ++i) FreeNode(inner->Children[i]);
  delete inner;
}

void TRowTree::Clear() {
  // This must come before the slabs are released, because FreeNode reads the Leaf flag of each
  // leaf it reaches.
  if (FRoot != nullptr) FreeNode(FRoot);
  if (FSlabs.size() == 1 && FSlabs[0].second < kHugeThreshold) {
    // A small tree keeps its one slab for its next content (a statement executed again
    // refills the same dataset).
    FFreeLeaves = nullptr;
    // The cursor returns to the start of the slab, so the free list had to be dropped: its slots
    // lie in the same memory and would be handed out twice.
    FSlabCur = static_cast<char*>(FSlabs[0].first);
    FSlabLeft = FSlabs[0].second;
  } else {
    FreeSlabs();
  }
  FRoot = nullptr;
  FHead = FTail = nullptr;
  FSize = 0;
}

// Groups each level into parents of up to kInnerCap children until one node remains. For example,
// 300 leaves give two inner nodes with 256 and 44 children, then a root with 2. A single leaf
// becomes the root directly.
void TRowTree::BuildInnerLevels(std::vector<TNode*> level) {
  // A separator is its child's first element, read back from the child.
  const auto firstOf = [](const TNode* node) {
    if (node->Leaf) {
      const auto* leaf = static_cast<const TLeaf*>(node);
      return std::pair<uint32_t, uint64_t>(leaf->Ids[0], leaf->Keys[0]);
    }
    const auto* inner = static_cast<const TInner*>(node);
    // Seps[0] already names the first element of the whole subtree, so no descent to a leaf is
    // needed.
    return std::pair<uint32_t, uint64_t>(inner->Seps[0], inner->SepKeys[0]);
  };
  while (level.size() > 1) {
    std::vector<TNode*> up;
    for (size_t i = 0; i < level.size(); i += kInnerCap) {
      auto* inner = new TInner;
      size_t n = std::min(level.size() - i, static_cast<size_t>(kInnerCap));
      for (size_t k = 0; k < n; ++k) {
        inner->Children[k] = level[i + k];
        const auto [id, key] = firstOf(level[i + k]);
        inner->Seps[k] = id;
        inner->SepKeys[k] = key;
        level[i + k]->Parent = inner;
      }
      inner->Count = static_cast<int>(n);
      up.push_back(inner);
    }
    level = std::move(up);
  }
  FRoot = level[0];
}

// Every leaf but the last is filled to capacity: 300 elements give leaves of 124, 124 and 52. The
// old content is cleared first, so `fillLeaf` must not read from this tree.
template <class FillLeaf>
void TRowTree::Build(size_t count, FillLeaf fillLeaf) {
  constexpr size_t kCap = static_cast<size_t>(kLeafCap);
  Clear();
  if (count == 0) return;
  if (count <= kCap) {
    // One leaf is the whole tree (a lookup's result).
    TLeaf* leaf = NewLeaf();
    leaf->Leaf = true;
    fillLeaf(*leaf, 0, count);
    leaf->Count = static_cast<int>(count);
    FHead = FTail = leaf;
    FRoot = leaf;
    FSize = count;
    return;
  }
  // The leaves' places are taken here, in order; each leaf is made and filled by a piece of
  // the pass, so that the first writes to fresh memory (page faults) and what filling reads
  // are shared by the helper threads.
  std::vector<TNode*> level((count + kCap - 1) / kCap);
  // Slots are taken before the parallel pass because LeafSlot is not synchronised. Knowing all
  // addresses up front also lets a piece link to a neighbour that another piece has not
  // constructed yet.
  for (TNode*& slot : level) slot = static_cast<TNode*>(LeafSlot());
  constexpr size_t kLeavesPerPiece = 32;
  ParallelFor(level.size(), kLeavesPerPiece, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      auto* leaf = new (level[j]) TLeaf;
      leaf->Leaf = true;
      const size_t first = j * kCap;
      const size_t n = std::min(count - first, kCap);
      fillLeaf(*leaf, first, n);
      leaf->Count = static_cast<int>(n);
      leaf->Prev = j == 0 ? nullptr : static_cast<TLeaf*>(level[j - 1]);
      leaf->Next = j + 1 == level.size() ? nullptr : static_cast<TLeaf*>(level[j + 1]);
    }
  });
  FHead = static_cast<TLeaf*>(level.front());
  FTail = static_cast<TLeaf*>(level.back());
  // The separators are read from the leaves, so this has to follow the pass that fills them.
  BuildInnerLevels(std::move(level));
  FSize = count;
}

void TRowTree::BuildByIds(const std::vector<uint32_t>& ids, const TSpanKeys& keysOf) {
  Build(ids.size(), [&](TLeaf& leaf, size_t first, size_t n) {
    std::memcpy(leaf.Ids, ids.data() + first, n * sizeof(uint32_t));
    keysOf(ids.data() + first, n, leaf.Keys);
  });
}

void TRowTree::BuildSequence(uint32_t count, uint64_t key) {
  Build(count, [key](TLeaf& leaf, size_t first, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      leaf.Ids[k] = static_cast<uint32_t>(first + k);
      leaf.Keys[k] = key;
    }
  });
}

TRowTree::TIter TRowTree::Last() const {
  return FTail == nullptr ? TIter{} : TIter{FTail, FTail->Count - 1};
}



// Stepping back from the first element gives End(), and stepping back from End() gives the last,
// so repeated calls go round. Count - 1 is valid because no empty leaf stays in the list.
TRowTree::TIter TRowTree::Prev(TIter it) const {
  if (it.Leaf == nullptr) return Last();
  if (it.Pos > 0) return TIter{it.Leaf, it.Pos - 1};
  TLeaf* p = it.Leaf->Prev;
  return p == nullptr ? TIter{} : TIter{p, p->Count - 1};
}

// A search or an erase can leave Pos one past the last element of a leaf. The same place is then
// position 0 of the next leaf, or End() after the last leaf.
TRowTree::TIter TRowTree::Normalise(TIter it) const {
  if (it.Leaf != nullptr && it.Pos >= it.Leaf->Count) {
    return it.Leaf->Next == nullptr ? TIter{} : TIter{it.Leaf->Next, 0};
  }
  return it;
}

TRowTree::TIter TRowTree::InsertFirst(uint32_t id, uint64_t key) {
  auto* leaf = NewLeaf();
  leaf->Leaf = true;
  leaf->Ids[0] = id;
  leaf->Keys[0] = key;
  leaf->Count = 1;
  FRoot = leaf;
  FHead = FTail = leaf;
  FSize = 1;
  return TIter{leaf, 0};
}

// REQUIRES a parent that holds `node`. The scan compares child pointers, not separators, so it
// also works while a separator is out of date.
int TRowTree::IndexInParent(const TNode* node) {
  const TInner* p = node->Parent;
  for (int i = 0; i < p->Count; ++i)
    if (p->Children[i] == node) return i;
  return -1;
}

// The first element of `node`'s subtree is now `first`: the separators naming it (Seps[0] of
// each ancestor it leads, and the one separator above that) are updated.
void TRowTree::FirstChanged(TNode* node, uint32_t first, uint64_t firstKey) {
  while (node->Parent != nullptr) {
    int idx = IndexInParent(node);
    node->Parent->Seps[idx] = first;
    node->Parent->SepKeys[idx] = firstKey;
    // The parent's own first element lies in child 0, so a change in a later child cannot affect
    // anything higher up.
    if (idx > 0) return;
    node = node->Parent;
  }
}

// REQUIRES room for one more child. Entries shift from the end downwards so that none is
// overwritten before it is copied. Separators above `node` are left alone.
void TRowTree::InsertInto(TInner* node, int at, uint32_t sep, uint64_t sepKey, TNode* child) {
  for (int i = node->Count; i > at; --i) {
    node->Children[i] = node->Children[i - 1];
    node->Seps[i] = node->Seps[i - 1];
    node->SepKeys[i] = node->SepKeys[i - 1];
  }
  node->Children[at] = child;
  node->Seps[at] = sep;
  node->SepKeys[at] = sepKey;
  node->Count++;
  child->Parent = node;
}

// Callers pass the index after an existing child, so `at` is at least 1 and the parent's first
// element does not change. A split adds a sibling one level up, which may split that level in
// turn, up to a new root.
void TRowTree::InsertChild(TInner* parent, int at, uint32_t sep, uint64_t sepKey, TNode* child) {
  if (parent->Count < kInnerCap) {
    InsertInto(parent, at, sep, sepKey, child);
    return;
  }
  // Split. A child appended at the end starts the new right sibling alone (so that nodes
  // filled in order stay full); otherwise the upper half moves to it.
  auto* right = new TInner;
  if (at == kInnerCap) {
    InsertInto(right, 0, sep, sepKey, child);
  } else {
    const int mid = kInnerCap / 2;
    right->Count = kInnerCap - mid;
    for (int i = 0; i < right->Count; ++i) {
      right->Children[i] = parent->Children[mid + i];
      right->Seps[i] = parent->Seps[mid + i];
      right->SepKeys[i] = parent->SepKeys[mid + i];
      right->Children[i]->Parent = right;
    }
    parent->Count = mid;
    // With 256 children and mid 128, at = 200 goes to index 72 of `right`, while at = 128 is
    // appended to `parent`. Either way right's first child stays first, so its Seps[0] can be used
    // below.
    if (at > mid) {
      InsertInto(right, at - mid, sep, sepKey, child);
    } else {
      InsertInto(parent, at, sep, sepKey, child);
    }
  }
  // The new sibling's first element becomes its separator one level up.
  if (parent->Parent == nullptr) {
    auto* root = new TInner;
    InsertInto(root, 0, parent->Seps[0], parent->SepKeys[0], parent);
    InsertInto(root, 1, right->Seps[0], right->SepKeys[0], right);
    FRoot = root;
  } else {
    InsertChild(parent->Parent, IndexInParent(parent) + 1, right->Seps[0], right->SepKeys[0], right);
  }
}

// Puts the filled leaf `right` after `leaf`: in the list of leaves, and in the parent (a new
// root when `leaf` was the root), its first element as its separator.
void TRowTree::LinkAfter(TLeaf* leaf, TLeaf* right) {
  right->Next = leaf->Next;
  right->Prev = leaf;
  if (leaf->Next != nullptr) leaf->Next->Prev = right;
  leaf->Next = right;
  if (FTail == leaf) FTail = right;
  if (leaf->Parent == nullptr) {
    auto* root = new TInner;
    root->Children[0] = leaf;
    root->Children[1] = right;
    root->Seps[0] = leaf->Ids[0];
    root->Seps[1] = right->Ids[0];
    root->SepKeys[0] = leaf->Keys[0];
    root->SepKeys[1] = right->Keys[0];
    root->Count = 2;
    leaf->Parent = root;
    right->Parent = root;
    FRoot = root;
  } else {
    InsertChild(leaf->Parent, IndexInParent(leaf) + 1, right->Ids[0], right->Keys[0], right);
  }
}

// REQUIRES a position straight from Descend, with Pos from 0 to Count; `at` is not normalised, so
// Pos == Count means behind the leaf's last element.
TRowTree::TIter TRowTree::InsertAt(TIter at, uint32_t id, uint64_t key) {
  TLeaf* leaf = at.Leaf;
  int pos = at.Pos;
  ++FSize;
  // This also happens in the middle of the tree, when the new element falls between a full leaf
  // and the next one.
  if (leaf->Count == kLeafCap && pos == kLeafCap) {
    // Appending past a full leaf (arrival order, ascending keys): the new element starts a
    // leaf of its own, so that such leaves stay full.
    auto* right = NewLeaf();
    right->Leaf = true;
    right->Ids[0] = id;
    right->Keys[0] = key;
    right->Count = 1;
    LinkAfter(leaf, right);
    return TIter{right, 0};
  }
  if (leaf->Count == kLeafCap) {
    auto* right = NewLeaf();
    right->Leaf = true;
    const int mid = kLeafCap / 2;
    right->Count = kLeafCap - mid;
    std::memcpy(right->Ids, leaf->Ids + mid, static_cast<size_t>(right->Count) * sizeof(uint32_t));
    std::memcpy(right->Keys, leaf->Keys + mid, static_cast<size_t>(right->Count) * sizeof(uint64_t));
    leaf->Count = mid;
    LinkAfter(leaf, right);
    // With 124 elements and mid 62, pos 100 becomes pos 38 in `right`. Pos 62 stays in the left
    // leaf as its new end, so the separator just made for `right` remains correct.
    if (pos > mid) {
      leaf = right;
      pos -= mid;
    }
  }
  std::memmove(leaf->Ids + pos + 1, leaf->Ids + pos,
               static_cast<size_t>(leaf->Count - pos) * sizeof(uint32_t));
  std::memmove(leaf->Keys + pos + 1, leaf->Keys + pos,
               static_cast<size_t>(leaf->Count - pos) * sizeof(uint64_t));
  leaf->Ids[pos] = id;
  leaf->Keys[pos] = key;
  leaf->Count++;
  // LinkAfter may have stored the leaf's former first element as a separator, so this runs after
  // any split.
  if (pos == 0) FirstChanged(leaf, id, key);
  return TIter{leaf, pos};
}

void TRowTree::RemoveChild(TInner* parent, int at) {
  for (int i = at; i + 1 < parent->Count; ++i) {
    parent->Children[i] = parent->Children[i + 1];
    parent->Seps[i] = parent->Seps[i + 1];
    parent->SepKeys[i] = parent->SepKeys[i + 1];
  }
  parent->Count--;
  if (parent->Count == 0) {
    if (parent->Parent == nullptr) {
      FRoot = nullptr;
    } else {
      // An emptied node is taken out of its own parent before it is deleted, and this can empty
      // further ancestors.
      RemoveChild(parent->Parent, IndexInParent(parent));
    }
    delete parent;
    return;
  }
  // This must precede the loop below, which may delete `parent` when it is the root.
  if (at == 0) FirstChanged(parent, parent->Seps[0], parent->SepKeys[0]);
  // A root with one child hands the root over to it.
  while (FRoot != nullptr && !FRoot->Leaf && FRoot->Count == 1) {
    TNode* only = AsInner(FRoot)->Children[0];
    delete AsInner(FRoot);
    FRoot = only;
    // A null Parent marks the root: FirstChanged stops there, and a split there creates a new
    // root.
    only->Parent = nullptr;
  }
}

// REQUIRES an element position, not End(). Later elements of the same leaf move down by one, so
// other positions held in that leaf no longer name the same elements.
TRowTree::TIter TRowTree::Erase(TIter it) {
  TLeaf* leaf = it.Leaf;
  int pos = it.Pos;
  --FSize;
  std::memmove(leaf->Ids + pos, leaf->Ids + pos + 1,
               static_cast<size_t>(leaf->Count - pos - 1) * sizeof(uint32_t));
  std::memmove(leaf->Keys + pos, leaf->Keys + pos + 1,
               static_cast<size_t>(leaf->Count - pos - 1) * sizeof(uint64_t));
  leaf->Count--;
  if (leaf->Count > 0) {
    if (pos == 0) FirstChanged(leaf, leaf->Ids[0], leaf->Keys[0]);
    return Normalise(TIter{leaf, pos});
  }
  // The successor is read now, since the leaf's memory goes back to the free list before the
  // return.
  TLeaf* next = leaf->Next;
  if (leaf->Prev != nullptr) leaf->Prev->Next = leaf->Next;
  if (leaf->Next != nullptr) leaf->Next->Prev = leaf->Prev;
  if (FHead == leaf) FHead = leaf->Next;
  if (FTail == leaf) FTail = leaf->Prev;
  if (leaf->Parent == nullptr) {
    FRoot = nullptr;
  } else {
    RemoveChild(leaf->Parent, IndexInParent(leaf));
  }
  FreeLeaf(leaf);
  return next == nullptr ? TIter{} : TIter{next, 0};
}

// Visits nodes in no useful order. An id that leads a subtree is passed once from its leaf and
// again for each separator that copies it, so `fn` must give the same result every time.
template <class Fn>
void TRowTree::ForEachStoredPair(Fn fn) {
  if (FRoot == nullptr) return;
  std::vector<TNode*> stack{FRoot};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    if (n->Leaf) {
      TLeaf* leaf = AsLeaf(n);
      for (int i = 0; i < leaf->Count; ++i) fn(leaf->Ids[i], leaf->Keys[i]);
    } else {
      TInner* inner = AsInner(n);
      for (int i = 0; i < inner->Count; ++i) {
        fn(inner->Seps[i], inner->SepKeys[i]);
        stack.push_back(inner->Children[i]);
      }
    }
  }
}

// Keys are left as they are. Separators are renumbered together with the leaves, otherwise
// searches would route by old ids.
void TRowTree::Renumber(const std::function<uint32_t(uint32_t)>& newId) {
  ForEachStoredPair([&](uint32_t& id, uint64_t&) { id = newId(id); });
}

// REQUIRES `keys` to have an entry for every stored id, as the index is not checked. The elements
// are not reordered, so the new keys must agree with the present order if the caller's comparison
// uses them.
void TRowTree::SetKeys(const std::vector<uint64_t>& keys) {
  ForEachStoredPair([&](uint32_t& id, uint64_t& key) { key = keys[id]; });
}

}  // namespace zk::internal
