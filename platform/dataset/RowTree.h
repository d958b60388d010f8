#pragma once

// An ordered sequence of row ids, each with a 64-bit key that the caller's order may use
// (packed index fields): a B+tree whose order is given by the caller at every search. The
// keys live beside the ids in the nodes, so a search reads only the tree. Private to
// platform/.
//
// Invariant: the ids are in the caller's strict order; separator i of an inner node is the
// first id of child i's subtree (always an element in the tree), so routing compares only
// rows that are in the tree, with their current values. Leaves are not merged when they
// thin out; an emptied leaf is removed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zk::internal {

class TRowTree {
 public:
  struct TLeaf;
  struct TIter {
    TLeaf* Leaf = nullptr;  // nullptr: the end
    int Pos = 0;
    friend bool operator==(const TIter&, const TIter&) = default;
  };

  TRowTree() = default;
  TRowTree(const TRowTree&) = delete;
  TRowTree& operator=(const TRowTree&) = delete;
  ~TRowTree();

  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  void Clear();
  // Replaces the content with `ids`, which must already be in order, their keys asked for a
  // span of positions at a time: keysOf(ids, n, out) writes the keys of ids[0..n) into
  // out[0..n). Spans never overlap and may be asked for at the same time, by helper threads
  // (platform/ParallelFor.h).
  using TSpanKeys = std::function<void(const uint32_t* ids, size_t n, uint64_t* out)>;
  void BuildByIds(const std::vector<uint32_t>& ids, const TSpanKeys& keysOf);
  // Replaces the content with the ids 0 .. count-1 in that order, every one with `key`.
  void BuildSequence(uint32_t count, uint64_t key);

  TIter Begin() const { return FSize == 0 ? TIter{} : TIter{FHead, 0}; }
  TIter End() const { return TIter{}; }
  TIter Last() const;
  uint32_t Get(TIter it) const;     // REQUIRES it != End()
  uint64_t GetKey(TIter it) const;  // REQUIRES it != End()
  TIter Next(TIter it) const;       // REQUIRES it != End()
  TIter Prev(TIter it) const;    // End() when it is the first element; Prev(End()) == Last()
  // The position `n` places after `it` when it lies in the same leaf, else End() (cheap).
  TIter PeekAhead(TIter it, int n) const;

  // The first element e with !before(id, key), where before says that the element orders
  // before the target (a monotone predicate over the order).
  template <class Before>
  TIter LowerBound(Before&& before) const {
    TIter it = Descend(before);
    return Normalise(it);
  }
  // Inserts `id` with `key` where before (the element orders before id) stops holding;
  // returns its position.
  template <class Before>
  TIter Insert(uint32_t id, uint64_t key, Before&& before) {
    if (FRoot == nullptr) return InsertFirst(id, key);
    return InsertAt(Descend(before), id, key);
  }
  // Removes the element at `it`; returns the position of the element that followed.
  TIter Erase(TIter it);
  // Replaces every id by newId(id); REQUIRES the mapping to preserve the order. Positions
  // (iterators) stay valid.
  void Renumber(const std::function<uint32_t(uint32_t)>& newId);
  // Sets the key of every id to keys[id].
  void SetKeys(const std::vector<uint64_t>& keys);

 private:
  struct TNode;
  struct TInner;

  template <class Before>
  TIter Descend(Before& before) const {
    if (FRoot == nullptr) return TIter{};
    TNode* node = FRoot;
    while (!IsLeaf(node)) {
      TInner* inner = AsInner(node);
      // The last child i >= 1 whose first element orders before the target, else child 0.
      int lo = 1, hi = Count(node);
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (before(SepOf(inner, mid), SepKeyOf(inner, mid))) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      node = ChildOf(inner, lo - 1);
    }
    TLeaf* leaf = AsLeaf(node);
    int lo = 0, hi = Count(node);
    const uint32_t* ids = IdsOf(leaf);
    const uint64_t* keys = KeysOf(leaf);
    // The whole key array at once, rather than one miss per step of the search.
    for (int i = 0; i < hi; i += 8) __builtin_prefetch(keys + i);
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (before(ids[mid], keys[mid])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return TIter{leaf, lo};
  }
  // Calls fn(id, key) with references to every (id, key) pair the tree stores: the elements in
  // the leaves and the separators in the inner nodes. Defined and used in RowTree.cpp.
  template <class Fn>
  void ForEachStoredPair(Fn fn);
  // Replaces the content with `count` elements in full leaves, leaf after leaf:
  // fillLeaf(leaf, first, n) writes the ids and keys of positions [first, first + n) into a
  // new leaf, for leaves that never overlap, possibly at the same time.
  template <class FillLeaf>
  void Build(size_t count, FillLeaf fillLeaf);
  // Makes the inner nodes over `level` (leaves in order, at least one) and the root.
  void BuildInnerLevels(std::vector<TNode*> level);
  TIter Normalise(TIter it) const;
  TIter InsertFirst(uint32_t id, uint64_t key);
  TIter InsertAt(TIter at, uint32_t id, uint64_t key);
  void LinkAfter(TLeaf* leaf, TLeaf* right);

  static constexpr int kLeafCap = 124;
  static constexpr int kInnerCap = 256;
  static bool IsLeaf(const TNode* n);
  static int Count(const TNode* n);
  static TInner* AsInner(TNode* n);
  static TLeaf* AsLeaf(TNode* n);
  static uint32_t SepOf(const TInner* n, int i);
  static uint64_t SepKeyOf(const TInner* n, int i);
  static const uint64_t* KeysOf(const TLeaf* l);
  static TNode* ChildOf(const TInner* n, int i);
  static const uint32_t* IdsOf(const TLeaf* l);

  void FreeNode(TNode* n);
  void InsertChild(TInner* parent, int at, uint32_t sep, uint64_t sepKey, TNode* child);
  static void InsertInto(TInner* node, int at, uint32_t sep, uint64_t sepKey, TNode* child);
  void RemoveChild(TInner* parent, int at);
  void FirstChanged(TNode* node, uint32_t first, uint64_t firstKey);
  static int IndexInParent(const TNode* node);

  // Leaves come from slabs that double in size up to 2 MiB (huge pages), so that the leaves
  // of a large tree share few pages; freed leaves are reused.
  TLeaf* NewLeaf();
  void* LeafSlot();  // the memory of a leaf, not yet made
  void FreeLeaf(TLeaf* leaf);
  void FreeSlabs();
  std::vector<std::pair<void*, size_t>> FSlabs;
  void* FFreeLeaves = nullptr;
  char* FSlabCur = nullptr;
  size_t FSlabLeft = 0;
  size_t FNextSlab = 0;

  TNode* FRoot = nullptr;
  TLeaf* FHead = nullptr;
  TLeaf* FTail = nullptr;
  size_t FSize = 0;
};

// The nodes are defined here, so that searches and cursor steps compile to plain loads.
struct TRowTree::TNode {
  bool Leaf = false;
  int Count = 0;
  TInner* Parent = nullptr;
};

struct TRowTree::TLeaf : TNode {
  TLeaf* Prev = nullptr;
  TLeaf* Next = nullptr;
  uint32_t Ids[kLeafCap];
  uint64_t Keys[kLeafCap];
};

struct TRowTree::TInner : TNode {
  uint32_t Seps[kInnerCap];  // Seps[i]: first id of Children[i]'s subtree
  uint64_t SepKeys[kInnerCap];
  TNode* Children[kInnerCap];
};

inline bool TRowTree::IsLeaf(const TNode* n) { return n->Leaf; }
inline int TRowTree::Count(const TNode* n) { return n->Count; }
inline TRowTree::TInner* TRowTree::AsInner(TNode* n) { return static_cast<TInner*>(n); }
inline TRowTree::TLeaf* TRowTree::AsLeaf(TNode* n) { return static_cast<TLeaf*>(n); }
inline uint32_t TRowTree::SepOf(const TInner* n, int i) { return n->Seps[i]; }
inline TRowTree::TNode* TRowTree::ChildOf(const TInner* n, int i) { return n->Children[i]; }
inline const uint32_t* TRowTree::IdsOf(const TLeaf* l) { return l->Ids; }
inline uint64_t TRowTree::SepKeyOf(const TInner* n, int i) { return n->SepKeys[i]; }
inline const uint64_t* TRowTree::KeysOf(const TLeaf* l) { return l->Keys; }

inline uint32_t TRowTree::Get(TIter it) const { return it.Leaf->Ids[it.Pos]; }
inline uint64_t TRowTree::GetKey(TIter it) const { return it.Leaf->Keys[it.Pos]; }
inline TRowTree::TIter TRowTree::Next(TIter it) const {
  if (it.Pos + 1 < it.Leaf->Count) return TIter{it.Leaf, it.Pos + 1};
  return it.Leaf->Next == nullptr ? TIter{} : TIter{it.Leaf->Next, 0};
}
inline TRowTree::TIter TRowTree::PeekAhead(TIter it, int n) const {
  if (it.Leaf == nullptr || it.Pos + n >= it.Leaf->Count) return TIter{};
  return TIter{it.Leaf, it.Pos + n};
}

}  // namespace zk::internal
