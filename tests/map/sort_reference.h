// sort_reference.h: the list sort written out step by step as the map's
// order is defined (plain recursion into both ranges, shared first and last
// node), with its two comparisons, kept apart from the linker's own code so
// that the order of equal keys can be checked node for node.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

struct Node {
  Node* next = nullptr;
  Node* prev = nullptr;
  std::string name;
  unsigned kind = 0;
  unsigned address = 0;
};

typedef int (*Compare)(const Node* a, const Node* b);

inline int AddressCmp(const Node* a, const Node* b) {
  if (a->kind != b->kind) return int(b->kind) - int(a->kind);
  if (a->address != b->address) return a->address > b->address ? 1 : -1;
  return 0;
}

inline int NameCmp(const Node* a, const Node* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
  const std::string &x = a->name, &y = b->name;
  for (size_t i = 0;; ++i) {
    int cx = i < x.size() ? fold(static_cast<unsigned char>(x[i])) : 0;
    int cy = i < y.size() ? fold(static_cast<unsigned char>(y[i])) : 0;
    if (cx != cy) return cx - cy;
    if (cx == 0) break;
  }
  for (size_t i = 0;; ++i) {
    unsigned cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
    unsigned cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

class Sorter {
 public:
  Sorter(Node** head, Node** tail, Compare compare) : first_(*head), last_(*tail), compare_(compare) {
    if (first_ != last_) {
      Quick(first_, last_);
      *head = first_;
      *tail = last_;
    }
  }

 private:
  Node* first_;
  Node* last_;
  Compare compare_;

  void Exchange(Node* x, Node* y) {
    if (x->next == y) {
      Node* yNext = y->next;
      Node* xPrev = x->prev;
      x->next = yNext;
      y->prev = xPrev;
      x->prev = y;
      y->next = x;
      if (y->prev) y->prev->next = y;
      else first_ = y;
      if (x->next) x->next->prev = x;
      else last_ = x;
      return;
    }
    y->prev->next = x;
    x->next->prev = y;
    if (x->prev) x->prev->next = y;
    else first_ = y;
    if (y->next) y->next->prev = x;
    else last_ = x;
    Node* t = x->next;
    x->next = y->next;
    y->next = t;
    t = x->prev;
    x->prev = y->prev;
    y->prev = t;
  }

  void Quick(Node* lo, Node* hi) {
    Node* p = lo;
    Node* q = hi;
    for (;;) {
      if (p == q) break;
      p = p->next;
      if (p == q) break;
      q = q->prev;
    }
    Node* pivot = p;
    Node* i = lo;
    Node* j = hi;
    for (;;) {
      bool done = false;
      while (compare_(i, pivot) < 0) {
        i = i->next;
        if (i == j) {
          done = true;
          break;
        }
      }
      if (done) break;
      while (compare_(j, pivot) > 0) {
        j = j->prev;
        if (j == i) {
          done = true;
          break;
        }
      }
      if (done) break;
      Exchange(i, j);
      if (lo == i) lo = j;
      if (hi == j) hi = i;
      Node* wasI = i;
      Node* wasJ = j;
      j = wasI;
      i = wasJ->next;
      if (i == j) break;
    }
    Node* m = i;
    if (m->prev && m->prev != lo) Quick(lo, m->prev);
    if (m != hi) Quick(m, hi);
  }
};

// Sorts copies of the given nodes (in list order) and returns the names in
// the order the sort leaves them.
inline std::vector<Node> Sorted(const std::vector<Node>& nodes, Compare compare) {
  std::vector<Node> copy = nodes;
  if (copy.empty()) return copy;
  for (size_t k = 0; k < copy.size(); ++k) {
    copy[k].next = k + 1 < copy.size() ? &copy[k + 1] : nullptr;
    copy[k].prev = k ? &copy[k - 1] : nullptr;
  }
  Node* head = &copy.front();
  Node* tail = &copy.back();
  Sorter(&head, &tail, compare);
  std::vector<Node> out;
  for (Node* n = head; n; n = n->next) {
    out.push_back(*n);
    out.back().next = out.back().prev = nullptr;
  }
  return out;
}

}  // namespace reference
