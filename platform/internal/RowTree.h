#pragma once

// An ordered sequence of row ids: a B+tree whose order is given by the caller at every
// search, so that it holds nothing but the ids (about 4-8 bytes a row). Private to platform/.
//
// Invariant: the ids are in the caller's strict order; separator i of an inner node is the
// first id of child i's subtree (always an element in the tree), so routing compares only
// rows that are in the tree, with their current values. Leaves are not merged when they
// thin out; an emptied leaf is removed.

#include <cstddef>
#include <cstdint>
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
  // Replaces the content with `ids`, which must already be in order.
  void Build(const std::vector<uint32_t>& ids);

  TIter Begin() const { return FSize == 0 ? TIter{} : TIter{FHead, 0}; }
  TIter End() const { return TIter{}; }
  TIter Last() const;
  uint32_t Get(TIter it) const;  // REQUIRES it != End()
  TIter Next(TIter it) const;    // REQUIRES it != End()
  TIter Prev(TIter it) const;    // End() when it is the first element; Prev(End()) == Last()

  // The first element e with !before(e), where before(e) says that e orders before the
  // target (a monotone predicate over the order).
  template <class Before>
  TIter LowerBound(Before&& before) const {
    TIter it = Descend(before);
    return Normalise(it);
  }
  // Inserts `id` where before(e) (e orders before id) stops holding; returns its position.
  template <class Before>
  TIter Insert(uint32_t id, Before&& before) {
    if (FRoot == nullptr) return InsertFirst(id);
    return InsertAt(Descend(before), id);
  }
  // Removes the element at `it`; returns the position of the element that followed.
  TIter Erase(TIter it);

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
        if (before(SepOf(inner, mid))) {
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
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (before(ids[mid])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return TIter{leaf, lo};
  }
  TIter Normalise(TIter it) const;
  TIter InsertFirst(uint32_t id);
  TIter InsertAt(TIter at, uint32_t id);

  static bool IsLeaf(const TNode* n);
  static int Count(const TNode* n);
  static TInner* AsInner(TNode* n);
  static TLeaf* AsLeaf(TNode* n);
  static uint32_t SepOf(const TInner* n, int i);
  static TNode* ChildOf(const TInner* n, int i);
  static const uint32_t* IdsOf(const TLeaf* l);

  void FreeNode(TNode* n);
  void InsertChild(TInner* parent, int at, uint32_t sep, TNode* child);
  void RemoveChild(TInner* parent, int at);
  void FirstChanged(TNode* node, uint32_t first);
  static int IndexInParent(const TNode* node);

  TNode* FRoot = nullptr;
  TLeaf* FHead = nullptr;
  TLeaf* FTail = nullptr;
  size_t FSize = 0;
};

}  // namespace zk::internal
