// vkxlink7.cpp: a quicksort of a doubly linked list that relinks its nodes.
// The order of equal nodes is the one these exact steps give (the map shows
// it).  Of the two ranges a partition leaves, the smaller is sorted by
// recursion and the larger by looping, so the stack stays shallow; the ranges
// are independent, so the result is the same as sorting them in order.
#include "map/vkxlink7.h"

// Shared by every level of one sort.
static SortNode* sortFirst;
static SortNode* sortLast;
static SortCompare sortCompare;

// Exchanges x and y (x nearer the head) by relinking.
static void Exchange(SortNode* x, SortNode* y) {
  if (x->next == y) {
    SortNode* xp = x->prev;
    SortNode* yn = y->next;
    x->next = yn;
    y->prev = xp;
    x->prev = y;
    y->next = x;
    if (xp) xp->next = y;
    else sortFirst = y;
    if (yn) yn->prev = x;
    else sortLast = x;
    return;
  }
  SortNode* xp = x->prev;
  SortNode* xn = x->next;
  SortNode* yp = y->prev;
  SortNode* yn = y->next;
  yp->next = x;
  xn->prev = y;
  if (xp) xp->next = y;
  else sortFirst = y;
  if (yn) yn->prev = x;
  else sortLast = x;
  SortNode* t = x->next;
  x->next = y->next;
  y->next = t;
  t = x->prev;
  x->prev = y->prev;
  y->prev = t;
}

// A range whose nodes all compare equal: the steps below then always end
// their partition at the range's last node, after moving the last node to the
// front, and go on with the rest; each level costs a pass over its range, so
// such a range (imports all sort as data at 0) would take quadratic time.
// This gives the very same order in one pass: at each level the last node
// goes to the front and the node before it stays where it now stands.
static bool AllEqual(SortNode* lo, SortNode* hi) {
  for (SortNode* n = lo->next;; n = n->next) {
    if (sortCompare(lo, n) != 0) return false;
    if (n == hi) return true;
  }
}

static void ArrangeEqualRange(SortNode* lo, SortNode* hi, u32 count) {
  SortNode* before = lo->prev;
  SortNode* after = hi->next;
  // The range as a double-ended queue of nodes, built in the nodes' own links:
  // front and back pointers over the still unplaced nodes, which keep their
  // next/prev chain among themselves.
  SortNode* front = lo;
  SortNode* back = hi;
  front->prev = nullptr;
  back->next = nullptr;
  SortNode* placed = after;  // the nodes already placed, from the back
  while (count >= 2) {
    SortNode* x = back;
    SortNode* y = x->prev;
    back = y->prev;
    // y stays at the back of what remains: it is placed.
    y->next = placed;
    if (placed) placed->prev = y;
    placed = y;
    // x goes to the front.
    count -= 2;
    if (count == 0) {
      front = back = x;
      x->prev = x->next = nullptr;
    } else {
      back->next = nullptr;
      x->prev = nullptr;
      x->next = front;
      front->prev = x;
      front = x;
    }
    ++count;
  }
  // One node remains: it is the first of the range.
  SortNode* first = front;
  first->next = placed;
  if (placed) placed->prev = first;
  first->prev = before;
  if (before) before->next = first;
  else sortFirst = first;
  if (!after) {
    SortNode* last = first;
    while (last->next) last = last->next;
    sortLast = last;
  }
}

void QuickSortList(SortNode* lo, SortNode* hi, u32 count) {
  while (count >= 2) {
    if (AllEqual(lo, hi)) {
      ArrangeEqualRange(lo, hi, count);
      return;
    }
    // The pivot is the node at position count / 2.
    SortNode* pivot = lo;
    for (u32 k = 0; k < count / 2; ++k) pivot = pivot->next;

    SortNode* i = lo;
    SortNode* j = hi;
    u32 at = 0;  // the position of i in the range
    for (;;) {
      bool met = false;
      while (sortCompare(i, pivot) < 0) {
        i = i->next;
        ++at;
        if (i == j) {
          met = true;
          break;
        }
      }
      if (met) break;
      while (sortCompare(j, pivot) > 0) {
        j = j->prev;
        if (j == i) {
          met = true;
          break;
        }
      }
      if (met) break;
      Exchange(i, j);
      if (lo == i) lo = j;
      if (hi == j) hi = i;
      SortNode* wasI = i;
      i = j->next;  // j now stands where i stood
      ++at;
      j = wasI;
      if (i == j) break;
    }

    // m = i: the left range is lo .. m->prev (at nodes), the right m .. hi.
    SortNode* m = i;
    SortNode* leftEnd = m->prev;
    u32 left = at;
    u32 right = count - at;
    bool sortLeft = leftEnd && leftEnd != lo && left >= 2;
    bool sortRight = m != hi;
    if (!sortLeft) left = 0;
    if (!sortRight) right = 0;
    if (left <= right) {
      if (sortLeft) QuickSortList(lo, leftEnd, left);
      lo = m;
      count = right;
    } else {
      if (sortRight) QuickSortList(m, hi, right);
      hi = leftEnd;
      count = left;
    }
  }
}

void SortList(SortNode** head, SortNode** tail, SortCompare compare) {
  sortFirst = *head;
  sortLast = *tail;
  sortCompare = compare;
  if (sortFirst == sortLast) return;
  u32 count = 0;
  for (SortNode* n = sortFirst; n; n = n->next) ++count;
  QuickSortList(sortFirst, sortLast, count);
  *head = sortFirst;
  *tail = sortLast;
}

int PublicAddressCmp(const SortNode* a, const SortNode* b) {
  if (a->kind != b->kind) return int(b->kind) - int(a->kind);
  if (a->address > b->address) return 1;
  if (a->address < b->address) return -1;
  return 0;
}

int PublicNameCmp(const SortNode* a, const SortNode* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a->name);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b->name);
  for (;; ++x, ++y) {
    int cx = *x >= 'A' && *x <= 'Z' ? *x + 32 : *x;
    int cy = *y >= 'A' && *y <= 'Z' ? *y + 32 : *y;
    if (cx != cy) return cx - cy;
    if (!*x) break;
  }
  int r = 0;
  for (x = reinterpret_cast<const unsigned char*>(a->name),
      y = reinterpret_cast<const unsigned char*>(b->name);
       ; ++x, ++y) {
    if (*x != *y) {
      r = *x < *y ? -1 : 1;
      break;
    }
    if (!*x) break;
  }
  return r;
}
