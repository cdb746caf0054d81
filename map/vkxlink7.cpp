// vkxlink7.cpp: a quicksort of a doubly linked list that relinks its nodes.
// The order of equal nodes is the one these exact steps give (the map shows
// it).  Of the two ranges a partition leaves, the smaller is sorted by
// recursion and the larger by looping, so the stack stays shallow; the ranges
// are independent, so the result is the same as sorting them in order.
#include "map/vkxlink7.h"

#include <cstdint>
#include <cstdlib>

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

// ---------------------------------------------------------------------------
// The same steps on an array of the nodes with their keys.  Exchanging two
// nodes in the list is exchanging two slots here; the range ends stay at
// their positions and the scan positions move exactly as in the list, so the
// array ends in the order the list would, node for node.  Working on compact
// keys instead of chasing links makes a sort of half a million symbols take
// milliseconds.  The array is a temporary from the C library; when it cannot
// be had, the list is sorted in place as above.
namespace {

constexpr int KEY_WORDS = 3;

struct Item {
  uint64_t key[KEY_WORDS];  // orders like the comparison; equal keys fall back to it
  SortNode* node;
};

// Folds A to Z to a to z: the first 24 bytes of a name in the order of
// PublicNameCmp's first comparison.
void NameKey(const SortNode* n, Item* item) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(n->name);
  for (uint64_t& k : item->key) k = 0;
  for (int i = 0; i < 8 * KEY_WORDS && s[i]; ++i) {
    unsigned c = s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32u : s[i];
    item->key[i / 8] |= uint64_t(c) << (56 - 8 * (i % 8));
  }
}

// Higher kinds first, then ascending addresses: PublicAddressCmp exactly.
void AddressKey(const SortNode* n, Item* item) {
  for (uint64_t& k : item->key) k = 0;
  item->key[0] = (uint64_t(3 - (n->kind & 3)) << 32) | n->address;
}

bool exactKeys;  // the keys decide every comparison (addresses)

inline int Compare(const Item& a, const Item& b) {
  for (int w = 0; w < KEY_WORDS; ++w)
    if (a.key[w] != b.key[w]) return a.key[w] < b.key[w] ? -1 : 1;
  return exactKeys || a.node == b.node ? 0 : sortCompare(a.node, b.node);
}

// A range of equal keys: the last item goes to the front and the one before
// it stays at the end, level by level (see ArrangeEqualRange).
// Room for the queue, taken when a range of equal keys first needs it.
struct Scratch {
  Item* items = nullptr;
  size_t capacity = 0;
  ~Scratch() { std::free(items); }
  Item* Get(size_t n) {
    if (n > capacity) {
      std::free(items);
      items = static_cast<Item*>(std::malloc(sizeof(Item) * n));
      capacity = items ? n : 0;
    }
    return items;
  }
};

void ArrangeEqualItems(Item* a, size_t lo, size_t hi, Scratch& room) {
  size_t n = hi - lo + 1;
  Item* scratch = room.Get(2 * n);
  if (!scratch) {  // no room for the queue: the same moves one level at a time
    for (; n >= 2; --n) {
      Item last = a[lo + n - 1];
      for (size_t k = n - 1; k > 0; --k) a[lo + k] = a[lo + k - 1];
      a[lo] = last;
    }
    return;
  }
  // A double-ended queue in scratch: the items at [f, b].
  size_t f = n, b = 2 * n - 1;
  for (size_t k = 0; k < n; ++k) scratch[n + k] = a[lo + k];
  while (b > f) {
    size_t size = b - f + 1;
    Item x = scratch[b];
    a[lo + size - 1] = scratch[b - 1];
    b -= 2;
    scratch[--f] = x;
  }
  a[lo] = scratch[f];
}

void QuickSortItems(Item* a, size_t lo, size_t hi, Scratch& scratch) {
  while (hi > lo) {
    size_t count = hi - lo + 1;
    bool allEqual = true;
    for (size_t k = lo + 1; k <= hi && allEqual; ++k) allEqual = Compare(a[lo], a[k]) == 0;
    if (allEqual) {
      ArrangeEqualItems(a, lo, hi, scratch);
      return;
    }
    Item pivot = a[lo + count / 2];
    size_t i = lo, j = hi;
    for (;;) {
      bool met = false;
      while (Compare(a[i], pivot) < 0)
        if (++i == j) {
          met = true;
          break;
        }
      if (met) break;
      while (Compare(a[j], pivot) > 0)
        if (--j == i) {
          met = true;
          break;
        }
      if (met) break;
      Item t = a[i];
      a[i] = a[j];
      a[j] = t;
      if (++i == j) break;
    }
    size_t m = i;
    size_t left = m - lo;       // lo .. m-1
    size_t right = hi - m + 1;  // m .. hi
    bool sortLeft = left >= 2, sortRight = m != hi;
    if (!sortLeft) left = 0;
    if (!sortRight) right = 0;
    if (left <= right) {
      if (sortLeft) QuickSortItems(a, lo, m - 1, scratch);
      if (!sortRight) return;
      lo = m;
    } else {
      if (sortRight) QuickSortItems(a, m, hi, scratch);
      hi = m - 1;
    }
  }
}

}  // namespace

void SortListByRelinking(SortNode** head, SortNode** tail, SortCompare compare) {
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

void SortList(SortNode** head, SortNode** tail, SortCompare compare, std::vector<SortNode*>* order) {
  // An order handed in holds the list as it stands (the previous sort's);
  // it saves walking the links.
  bool known = order && !order->empty() && order->front() == *head && order->back() == *tail;
  if (order && !known) order->clear();
  bool byAddress = compare == PublicAddressCmp;
  bool byName = compare == PublicNameCmp;
  Item* items = nullptr;
  size_t count = 0;
  if (known && *head != *tail && (byAddress || byName)) {
    count = order->size();
    items = static_cast<Item*>(std::malloc(sizeof(Item) * count));
    for (size_t k = 0; items && k < count; ++k) {
      SortNode* n = (*order)[k];
      if (k + 8 < count) __builtin_prefetch((*order)[k + 8]);
      if (byAddress) AddressKey(n, &items[k]);
      else NameKey(n, &items[k]);
      items[k].node = n;
    }
    if (!items) order->clear();
  } else if (*head != *tail && (byAddress || byName)) {
    // One walk of the list gathers the nodes and their keys.
    size_t capacity = 0;
    for (SortNode* n = *head; n; n = n->next, ++count) {
      if (count == capacity) {
        capacity = capacity ? capacity * 2 : 4096;
        Item* grown = static_cast<Item*>(std::realloc(items, sizeof(Item) * capacity));
        if (!grown) {
          std::free(items);
          items = nullptr;
          break;
        }
        items = grown;
      }
      if (byAddress) AddressKey(n, &items[count]);
      else NameKey(n, &items[count]);
      items[count].node = n;
    }
  }
  if (!items) {
    SortListByRelinking(head, tail, compare);
    if (order) {
      order->clear();
      for (SortNode* n = *head; n; n = n->next) order->push_back(n);
    }
    return;
  }
  sortCompare = compare;
  exactKeys = byAddress;
  Scratch scratch;
  QuickSortItems(items, 0, count - 1, scratch);
  for (size_t k = 0; k < count; ++k) {
    items[k].node->prev = k ? items[k - 1].node : nullptr;
    items[k].node->next = k + 1 < count ? items[k + 1].node : nullptr;
  }
  *head = items[0].node;
  *tail = items[count - 1].node;
  if (order) {
    order->resize(count);
    for (size_t k = 0; k < count; ++k) (*order)[k] = items[k].node;
  }
  std::free(items);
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
