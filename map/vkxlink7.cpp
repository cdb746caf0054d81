// vkxlink7.cpp: a quicksort of a doubly linked list that relinks its nodes.
// The order of equal nodes is the one these exact steps give (the map shows
// it).  Of the two ranges a partition leaves, the smaller is sorted by
// recursion and the larger by looping, so the stack stays shallow; the ranges
// are independent, so the result is the same as sorting them in order.
#include "map/vkxlink7.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "fileio/largearray.h"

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
// milliseconds.  The array is a temporary outside the heap; when it cannot
// be had, the list is sorted in place as above.
namespace {

// A node with the leading part of its key: keys order like the comparison,
// and equal keys fall back to it unless the key is the whole of it.  The
// node is the at-th of the array the sort was handed (sortNodes).
struct NameItem {  // the first 12 bytes of the name, folded; the next 8 are fetched when these tie
  uint64_t key[1];
  uint32_t more;  // bytes 8 to 11
  uint32_t at;
};
struct AddressItem {  // the kind and the address: all there is
  uint64_t key[1];
  uint64_t at;
};
SortNode* const* sortNodes;
// The publics laid out by the nodes' places, when the sort lays them out:
// the names' bytes past the items are read there instead of in the nodes.
const LaidOutPublic* sortLaid;

// The eight bytes at p, the first most significant.
inline uint64_t BigEndianWord(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// Eight bytes with A to Z folded to a to z, the first byte most significant.
inline uint64_t Folded(uint64_t x) {
  const uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  // A byte's high bit: at least 'A', and beyond 'Z', among the bytes below 0x80.
  uint64_t low = x & ~highs;
  uint64_t fromA = low + ones * (0x80 - 'A');
  uint64_t pastZ = low + ones * (0x80 - 'Z' - 1);
  uint64_t upper = fromA & ~pastZ & ~x & highs;
  return x | upper >> 2;  // 0x80 >> 2 is the case bit
}

inline uint64_t FoldedWord(const unsigned char* bytes) { return Folded(BigEndianWord(bytes)); }

// Folds A to Z to a to z: the first 12 bytes of a name in the order of
// PublicNameCmp's first comparison, zeros past its end.  With laid, the
// public is also laid out there for the map's lines.
void MakeKey(const SortNode* n, NameItem* item, LaidOutPublic* laid = nullptr) {
  unsigned char bytes[24] = {};
  size_t length = strnlen(n->name, 25);
  size_t kept = length < 24 ? length : 24;
  std::memcpy(bytes, n->name, kept);
  item->key[0] = FoldedWord(bytes);
  item->more = static_cast<uint32_t>(FoldedWord(bytes + 8) >> 32);
  if (laid) {
    std::memcpy(laid->name, bytes, 24);
    std::memset(laid->name + kept, ' ', 24 - kept);
    laid->address = n->address;
    laid->kind = n->kind;
    laid->resolution = n->resolution;
    laid->cut = length > 24;
    laid->length = static_cast<u8>(length);
  }
}

// Eight bytes of the at-th name from byte `depth` on, folded, zeros past its
// end.  The laid-out field holds the first 24; read from the node, the name
// must be at least `depth` bytes long.
uint64_t WordAt(uint32_t at, size_t depth) {
  if (sortLaid && depth + 8 <= sizeof sortLaid->name) {
    const LaidOutPublic& l = sortLaid[at];
    if (l.length <= depth) return 0;
    uint64_t x = BigEndianWord(l.name + depth);
    size_t left = l.length - depth;
    return Folded(left >= 8 ? x : x & ~uint64_t(0) << (8 * (8 - left)));
  }
  unsigned char bytes[8] = {};
  const char* name = sortNodes[at]->name + depth;
  for (size_t i = 0; i < 8 && name[i]; ++i) bytes[i] = static_cast<unsigned char>(name[i]);
  return FoldedWord(bytes);
}

// Bytes 12 to 19 of the at-th name, folded, zeros past its end: the rest of
// the comparison's first part.
uint64_t Rest(uint32_t at) {
  if (!sortLaid && strnlen(sortNodes[at]->name, 12) < 12) return 0;  // ends before them
  return WordAt(at, 12);
}

// Bytes 8 to 11 and 12 to 19 of a laid-out name, folded, zeros past its
// end: the item's `more` and Rest, from one read of the entry.
inline void PastFirstWord(const LaidOutPublic& l, uint64_t* more, uint64_t* rest) {
  uint64_t a = BigEndianWord(l.name + 8), b = BigEndianWord(l.name + 16);
  size_t length = l.length;  // 25 when longer than the entry: all 24 count
  if (length <= 16) {
    if (length <= 8) a = 0;
    else if (length < 16) a &= ~uint64_t(0) << (8 * (16 - length));
    b = 0;
  } else if (length < 24) {
    b &= ~uint64_t(0) << (8 * (24 - length));
  }
  a = Folded(a);
  b = Folded(b);
  *more = a >> 32;
  *rest = a << 32 | b >> 32;
}

void MakeKey(const SortNode* n, AddressItem* item, LaidOutPublic* = nullptr) { item->key[0] = AddressKey(n); }

// Two items that agree in their first eight bytes (and are not the same):
// bytes 8 to 11, then the rests ra and rb, then the comparison itself.
inline int ComparePastFirstWord(const NameItem& a, uint64_t ra, const NameItem& b, uint64_t rb) {
  if (a.more != b.more) return a.more < b.more ? -1 : 1;
  if (ra != rb) return ra < rb ? -1 : 1;
  return sortCompare(sortNodes[a.at], sortNodes[b.at]);
}

// The first 12 bytes, then the next 8, then the comparison itself; the rests
// are fetched only when the first 12 agree.
inline int Compare(const NameItem& a, const NameItem& b) {
  if (a.key[0] != b.key[0]) return a.key[0] < b.key[0] ? -1 : 1;
  if (a.more != b.more) return a.more < b.more ? -1 : 1;
  if (a.at == b.at) return 0;
  return ComparePastFirstWord(a, Rest(a.at), b, Rest(b.at));
}

inline int Compare(const AddressItem& a, const AddressItem& b) {
  return a.key[0] == b.key[0] ? 0 : a.key[0] < b.key[0] ? -1 : 1;
}

// The address sort of many keys packs each item into a word: the key (34
// bits, see AddressKey) above a mark (kMarked, below) and the item's place.
typedef uint64_t PackedAddress;
constexpr int kPlaceBits = 29;
constexpr int kPackedKeyAt = kPlaceBits + 1;
constexpr uint64_t kPlaceMask = (uint64_t(1) << kPlaceBits) - 1;

inline int Compare(PackedAddress a, PackedAddress b) {
  uint64_t x = a >> kPackedKeyAt, y = b >> kPackedKeyAt;
  return x == y ? 0 : x < y ? -1 : 1;
}

// An item's first key word, and its place in what was handed to the sort.
inline uint64_t KeyWord0(const NameItem& x) { return x.key[0]; }
inline uint64_t KeyWord0(const AddressItem& x) { return x.key[0]; }
inline uint64_t KeyWord0(PackedAddress x) { return x; }
inline size_t Place(const NameItem& x) { return x.at; }
inline size_t Place(const AddressItem& x) { return static_cast<size_t>(x.at); }
inline size_t Place(PackedAddress x) { return static_cast<size_t>(x & kPlaceMask); }
// What an item's order starts with: a smaller one means a smaller item.  For
// addresses it is the whole of the order (kWholeKey).
inline uint64_t OrderKey(const NameItem& x) { return x.key[0]; }
inline uint64_t OrderKey(const AddressItem& x) { return x.key[0]; }
inline uint64_t OrderKey(PackedAddress x) { return x >> kPackedKeyAt; }
template <typename T>
constexpr bool kWholeKey = !std::is_same_v<T, NameItem>;

// Room for the queue of ArrangeEqualItems, taken when a range of equal keys
// first needs it.
template <typename T>
struct Scratch {
  T* items = nullptr;
  size_t capacity = 0;
  ~Scratch() { std::free(items); }
  T* Get(size_t n) {
    if (n > capacity) {
      std::free(items);
      items = static_cast<T*>(std::malloc(sizeof(T) * n));
      capacity = items ? n : 0;
    }
    return items;
  }
};

// The bounds of the order keys in each block of kBlock items, so that the
// steps' scans pass a whole block at once when every key in it is below the
// pivot's (or above it).  A list that comes in long ascending stretches of
// the same keys (names and their aliases at the same addresses) makes the
// steps scan far and often: without the blocks a million such publics take
// seconds.  The bounds are made only once the steps have scanned the items
// many times over, which an ordinary list never makes them do.  An exchange
// widens the bounds of both blocks; bounds that were widened are measured
// anew when they fail to decide.  Without room for the bounds the scans go
// item by item.
template <typename T>
struct ScanBlocks {
  static constexpr int kShift = 6;
  static constexpr size_t kBlock = size_t(1) << kShift;
  static constexpr size_t kFrom = 64 * kBlock;  // fewer items are scanned item by item
  static constexpr size_t kScansBefore = 16;    // times over the items
  const T* a = nullptr;
  size_t items = 0;
  size_t scanned = 0;  // by the partitions so far
  size_t count = 0;    // whole blocks with bounds, once made; the items past them have none
  uint64_t* low = nullptr;
  uint64_t* high = nullptr;
  bool* loose = nullptr;

  ScanBlocks(const T* at, size_t n) : a(at), items(n) {}
  ~ScanBlocks() {
    std::free(low);
    std::free(high);
    std::free(loose);
  }
  ScanBlocks(const ScanBlocks&) = delete;
  ScanBlocks& operator=(const ScanBlocks&) = delete;

  // A partition is about to scan n items.
  void Scanning(size_t n) {
    scanned += n;
    if (count || low || items < kFrom || scanned / kScansBefore < items) return;
    size_t blocks = items >> kShift;
    low = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * blocks));
    high = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * blocks));
    loose = static_cast<bool*>(std::malloc(blocks));
    if (!low || !high || !loose) return;
    count = blocks;
    for (size_t b = 0; b < count; ++b) Measure(b);
  }
  void Measure(size_t b) {
    const T* x = a + (b << kShift);
    uint64_t lo = OrderKey(x[0]), hi = lo;
    for (size_t k = 1; k < kBlock; ++k) {
      uint64_t key = OrderKey(x[k]);
      lo = key < lo ? key : lo;
      hi = key > hi ? key : hi;
    }
    low[b] = lo;
    high[b] = hi;
    loose[b] = false;
  }
  // Whether block b, if it has bounds, holds only keys below (above, equal
  // to) key.
  bool Below(size_t b, uint64_t key) {
    if (b >= count) return false;
    if (high[b] >= key && loose[b]) Measure(b);
    return high[b] < key;
  }
  bool Above(size_t b, uint64_t key) {
    if (b >= count) return false;
    if (low[b] <= key && loose[b]) Measure(b);
    return low[b] > key;
  }
  bool Equal(size_t b, uint64_t key) {
    if (b >= count) return false;
    if ((low[b] != key || high[b] != key) && loose[b] && low[b] <= key && high[b] >= key) Measure(b);
    return low[b] == key && high[b] == key;
  }
  // The key now at place k came from another block.
  void Arrived(size_t k) {
    size_t b = k >> kShift;
    if (b >= count) return;
    uint64_t key = OrderKey(a[k]);
    if (key < low[b]) low[b] = key;
    if (key > high[b]) high[b] = key;
    loose[b] = true;
  }
};

// A range of equal keys: the last item goes to the front and the one before
// it stays at the end, level by level (see ArrangeEqualRange).
template <typename T>
void ArrangeEqualItems(T* a, size_t lo, size_t hi, Scratch<T>& room) {
  size_t n = hi - lo + 1;
  T* scratch = room.Get(2 * n);
  if (!scratch) {  // no room for the queue: the same moves one level at a time
    for (; n >= 2; --n) {
      T last = a[lo + n - 1];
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
    T x = scratch[b];
    a[lo + size - 1] = scratch[b - 1];
    b -= 2;
    scratch[--f] = x;
  }
  a[lo] = scratch[f];
}

// A range whose middle item (the pivot) has the largest key e, with some
// keys below it: a partition of the steps then passes the keys below e, and
// exchanges each item of key e with the last item in turn.  That turns the
// items of key e, with the last item after them, one place on: the last
// item goes to the first place of key e (taking it out of those places when
// its key is below e), and the item of key e before it ends at the end,
// where the partition ends and leaves it.  What is left is such a range
// again as long as its middle place holds e.  This takes those partitions
// at once, keeping the items of key e as a double-ended queue as
// ArrangeEqualItems does, and gives how many it took; 0 when the range is
// not so or there is no room.  Imports all sort as data at 0, and among keys
// below them each partition would take a pass over the range.
template <typename T>
size_t TurnEqualKeys(T* a, size_t lo, size_t hi, Scratch<T>& room, ScanBlocks<T>& blocks) {
  uint64_t e = OrderKey(a[lo + (hi - lo + 1) / 2]);
  if (OrderKey(a[hi]) > e) return 0;
  size_t n = 0, first = hi;  // items of key e, the first place of one
  bool below = false;
  for (size_t k = lo; k <= hi; ++k) {
    uint64_t key = OrderKey(a[k]);
    if (key > e) return 0;
    if (key == e) {
      if (!n) first = k;
      ++n;
    }
    below |= key < e;
  }
  if (!below) return 0;  // all equal: ArrangeEqualItems
  T* queue = room.Get(2 * n);
  if (!queue) return 0;
  // The queue is at [f, b]; its items stand for the places of key e from
  // first on, in order.  Places taken out of them hold keys below e.
  size_t f = n, b = n - 1;
  for (size_t k = first; k <= hi; ++k)
    if (OrderKey(a[k]) == e) queue[++b] = a[k];
  auto holdsE = [&](size_t k) { return k >= first && OrderKey(a[k]) == e; };
  size_t h = hi;
  for (; h > lo && holdsE(lo + (h - lo + 1) / 2); --h) {
    if (holdsE(h)) {  // the last item is the queue's last
      T last = queue[b--];
      if (f <= b) {
        a[h] = queue[b--];
        queue[--f] = last;
      } else {
        a[h] = last;
      }
    } else {  // it goes to the first place of key e, which leaves the queue
      a[first] = a[h];
      if (blocks.count) blocks.Arrived(first);
      a[h] = queue[b--];
      do ++first;
      while (OrderKey(a[first]) != e);
    }
    if (blocks.count) blocks.Arrived(h);
  }
  for (size_t k = first; f <= b; ++k)
    if (OrderKey(a[k]) == e) a[k] = queue[f++];
  return hi - h;
}

// A mark on an item: its key is another item's key too.  With the marks
// counted, a range without any is left as it is: its keys all differ, so
// whatever the steps, it ends in the one ascending order, which the caller
// has from elsewhere.
constexpr uint64_t kMarked = uint64_t(1) << kPlaceBits;
constexpr size_t kUncounted = SIZE_MAX;

template <typename T>
size_t CountMarked(const T* a, size_t from, size_t to) {
  size_t n = 0;
  for (size_t k = from; k < to; ++k) n += (KeyWord0(a[k]) & kMarked) != 0;
  return n;
}

// One partition of the steps, around the item at the middle of lo .. hi;
// where the right range starts.  WithBlocks: the scans pass whole blocks
// where they can.
template <bool WithBlocks, typename T>
size_t Partition(T* a, size_t lo, size_t hi, ScanBlocks<T>& blocks) {
  constexpr size_t kMask = ScanBlocks<T>::kBlock - 1;
  constexpr int kShift = ScanBlocks<T>::kShift;
  T pivot = a[lo + (hi - lo + 1) / 2];
  uint64_t pivotKey = OrderKey(pivot);
  size_t i = lo, j = hi;
  for (;;) {
    for (;;) {  // while a[i] < pivot
      if (WithBlocks && !(i & kMask) && j - i >= kMask + 1 && blocks.Below(i >> kShift, pivotKey)) {
        i += kMask + 1;
      } else {
        if (Compare(a[i], pivot) >= 0) break;
        ++i;
      }
      if (i == j) return i;
    }
    for (;;) {  // while a[j] > pivot
      if (WithBlocks && !((j + 1) & kMask) && j - i >= kMask + 1 && blocks.Above(j >> kShift, pivotKey)) {
        j -= kMask + 1;
      } else {
        if (Compare(a[j], pivot) <= 0) break;
        --j;
      }
      if (j == i) return i;
    }
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
    if (WithBlocks) {
      blocks.Arrived(i);
      blocks.Arrived(j);
    }
    if (++i == j) return i;
  }
}

template <typename T>
void QuickSortItems(T* a, size_t lo, size_t hi, Scratch<T>& scratch, ScanBlocks<T>& blocks,
                    size_t marked = kUncounted) {
  constexpr size_t kMask = ScanBlocks<T>::kBlock - 1;
  constexpr int kShift = ScanBlocks<T>::kShift;
  while (hi > lo) {
    if (marked == 0) return;
    size_t count = hi - lo + 1;
    blocks.Scanning(count);
    bool allEqual = true;
    uint64_t first = OrderKey(a[lo]);
    for (size_t k = lo + 1; k <= hi;) {
      if constexpr (kWholeKey<T>)
        if (!(k & kMask) && hi - k >= kMask && blocks.Equal(k >> kShift, first)) {
          k += kMask + 1;
          continue;
        }
      if (Compare(a[lo], a[k]) != 0) {
        allEqual = false;
        break;
      }
      ++k;
    }
    if (allEqual) {
      ArrangeEqualItems(a, lo, hi, scratch);  // the keys stay in their blocks
      return;
    }
    if constexpr (kWholeKey<T>) {
      if (size_t levels = TurnEqualKeys(a, lo, hi, scratch, blocks)) {
        // Each level's partition left its last item where it stands.
        if (marked != kUncounted) marked -= CountMarked(a, hi - levels + 1, hi + 1);
        hi -= levels;
        continue;
      }
    }
    size_t m = blocks.count ? Partition<true>(a, lo, hi, blocks) : Partition<false>(a, lo, hi, blocks);
    size_t left = m - lo;       // lo .. m-1
    size_t right = hi - m + 1;  // m .. hi
    size_t leftMarked = kUncounted, rightMarked = kUncounted;
    if (marked != kUncounted) {  // counted on the shorter side
      if (left <= right) rightMarked = marked - (leftMarked = CountMarked(a, lo, m));
      else leftMarked = marked - (rightMarked = CountMarked(a, m, hi + 1));
    }
    bool sortLeft = left >= 2, sortRight = m != hi;
    if (!sortLeft) left = 0;
    if (!sortRight) right = 0;
    if (left <= right) {
      if (sortLeft) QuickSortItems(a, lo, m - 1, scratch, blocks, leftMarked);
      if (!sortRight) return;
      lo = m;
      marked = rightMarked;
    } else {
      if (sortRight) QuickSortItems(a, m, hi, scratch, blocks, rightMarked);
      hi = m - 1;
      marked = leftMarked;
    }
  }
}

template <typename T>
void Gather(std::span<SortNode* const> order, T* items) {
  size_t count = order.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + 16 < count) {
      __builtin_prefetch(order[k + 16]);
      __builtin_prefetch(order[k + 16] + 1);  // a symbol's name follows its record
    }
    MakeKey(order[k], &items[k]);
    items[k].at = static_cast<decltype(T::at)>(k);
  }
}

// The list from head on, in one walk of its links: its nodes into order and
// their items into array; false, with order as it was, when there is no room
// for them.
template <typename T>
bool Walk(SortNode* head, std::vector<SortNode*>* order, LargeArray<T>* array) {
  std::vector<SortNode*> nodes;
  size_t n = 0;
  if (!array->Allocate(4096)) return false;
  try {
    for (SortNode* node = head; node; node = node->next, ++n) {
      if (n == array->capacity() && !array->Grow(2 * n)) return false;
      MakeKey(node, &array->get()[n]);
      array->get()[n].at = static_cast<decltype(T::at)>(n);
      nodes.push_back(node);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  order->swap(nodes);
  return true;
}

// Puts the things in the order of the sorted items: the k-th becomes the one
// at items[k].at.  false, with them as they were, without room.
template <typename T, typename I>
bool Arrange(std::vector<T>* things, const I* items) {
  std::vector<T> arranged;
  try {
    arranged.resize(things->size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t k = 0; k < arranged.size(); ++k) arranged[k] = (*things)[Place(items[k])];
  things->swap(arranged);
  return true;
}

// Below this many names the library sort is as quick, and the radix sort's
// second array is not worth its memory.
constexpr size_t kRadixFrom = size_t(1) << 12;
// The radix sorts take this many bits at a time.
constexpr int kRadixBits = 11;

// An ascending radix sort of the n items at `from` on their first key word,
// `passes` digits of Bits bits from bit `low` up, leaving out the digits in
// which they all agree; room has space for n, and the result ends in `into`,
// which is `from` or `room`, or, when into is nullptr, in whichever of them
// the last pass wrote: where it ends.
template <int Bits, typename T>
T* RadixSortWord(T* from, T* room, size_t n, int low, int passes, T* into) {
  constexpr uint64_t digit = (uint64_t(1) << Bits) - 1;
  static uint32_t counts[(64 + Bits - 1) / Bits][digit + 1];
  std::memset(counts, 0, sizeof counts[0] * static_cast<size_t>(passes));
  for (size_t k = 0; k < n; ++k) {
    uint64_t x = KeyWord0(from[k]) >> low;
    for (int p = 0; p < passes; ++p) ++counts[p][(x >> (Bits * p)) & digit];
  }
  T* source = from;
  T* target = room;
  for (int p = 0; p < passes; ++p) {
    int shift = low + Bits * p;
    uint32_t* c = counts[p];
    if (c[(KeyWord0(source[0]) >> shift) & digit] == n) continue;  // all agree here
    for (uint64_t v = 0, sum = 0; v <= digit; ++v) {
      uint32_t count = c[v];
      c[v] = static_cast<uint32_t>(sum);
      sum += count;
    }
    for (size_t k = 0; k < n; ++k) target[c[(KeyWord0(source[k]) >> shift) & digit]++] = source[k];
    std::swap(source, target);
  }
  if (!into) return source;
  if (source != into) std::memcpy(static_cast<void*>(into), source, sizeof(T) * n);
  return into;
}

// The same on the bits set in differ, those in which the first key words,
// shifted down by `shift`, differ (differ is not 0), kRadixBits at a time.
template <typename T>
T* RadixSortOnBits(T* from, T* room, size_t n, int shift, uint64_t differ, T* into) {
  int low = __builtin_ctzll(differ), bits = 64 - __builtin_clzll(differ) - low;
  return RadixSortWord<kRadixBits>(from, room, n, shift + low, (bits + kRadixBits - 1) / kRadixBits, into);
}

// Sorts a few names, or names the folded bytes cannot tell apart, on the
// comparison itself; false when two compare equal.
bool SortOnComparison(NameItem* a, size_t n) {
  auto less = [](const NameItem& x, const NameItem& y) { return sortCompare(sortNodes[x.at], sortNodes[y.at]) < 0; };
  std::sort(a, a + n, less);
  for (size_t i = 1; i < n; ++i)
    if (sortCompare(sortNodes[a[i - 1].at], sortNodes[a[i].at]) == 0) return false;
  return true;
}

// Names that agree in their first `depth` folded bytes, none ending there
// (a long shared prefix makes many such): sorted on the next eight bytes,
// then each run that still agrees on the eight after those, so that no
// comparison goes over the shared bytes again.  The items' keys are
// overwritten; room, when given, has space for n and lets many be sorted
// by their digits.  False when two names compare equal.
bool SortPastPrefix(NameItem* a, size_t n, size_t depth, NameItem* room) {
  uint64_t differ;
  for (;;) {
    // What each word is read from is fetched ahead: the laid-out public, or
    // the node's place in the array, then the node with its name behind it.
    constexpr size_t kAhead = 32;
    bool laidOut = sortLaid && depth + 8 <= sizeof sortLaid->name;
    uint64_t some = 0, all = ~uint64_t(0);  // bits set in some word, and in all
    for (size_t k = 0; k < n; ++k) {
      if (laidOut) {
        if (k + kAhead < n) __builtin_prefetch(&sortLaid[a[k + kAhead].at]);
      } else {
        if (k + 2 * kAhead < n) __builtin_prefetch(&sortNodes[a[k + 2 * kAhead].at]);
        if (k + kAhead < n) {
          const SortNode* node = sortNodes[a[k + kAhead].at];
          __builtin_prefetch(node);
          __builtin_prefetch(reinterpret_cast<const char*>(node + 1) + depth);
        }
      }
      uint64_t word = WordAt(a[k].at, depth);
      a[k].key[0] = word;
      some |= word;
      all &= word;
    }
    differ = some & ~all;
    if (differ) break;
    if (!(a[0].key[0] & 0xFF)) return SortOnComparison(a, n);  // every name ends here
    depth += 8;  // all agree in these eight too: on to the next
  }
  if (room && n >= kRadixFrom) RadixSortOnBits(a, room, n, 0, differ, a);
  else std::sort(a, a + n, [](const NameItem& x, const NameItem& y) { return x.key[0] < y.key[0]; });
  for (size_t k = 0; k < n;) {
    size_t end = k + 1;
    while (end < n && a[end].key[0] == a[k].key[0]) ++end;
    size_t m = end - k;
    if (m > 1) {
      bool ended = !(a[k].key[0] & 0xFF);
      if (!(ended ? SortOnComparison(a + k, m) : SortPastPrefix(a + k, m, depth + 8, room))) return false;
    }
    k = end;
  }
  return true;
}

// A run of at most kShortRun names that agree in their first eight bytes,
// sorted on the rest of the comparison, with the rests of their keys in r
// (moved with them); false when two names compare equal.
constexpr size_t kShortRun = 64;
bool SortShortRun(NameItem* a, uint64_t* r, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    NameItem x = a[i];
    uint64_t rx = r[i];
    size_t j = i;
    for (; j > 0 && ComparePastFirstWord(x, rx, a[j - 1], r[j - 1]) < 0; --j) {
      a[j] = a[j - 1];
      r[j] = r[j - 1];
    }
    a[j] = x;
    r[j] = rx;
  }
  for (size_t i = 1; i < n; ++i)
    if (ComparePastFirstWord(a[i - 1], r[i - 1], a[i], r[i]) == 0) return false;
  return true;
}

// Sorts a run of n names that agree in their first eight bytes on the whole
// of the comparison, with the rests of their keys read once each; false
// when two names compare equal.
bool SortRun(NameItem* a, size_t n) {
  if (n <= kShortRun) {
    uint64_t r[kShortRun];
    for (size_t i = 0; i < n; ++i) r[i] = Rest(a[i].at);
    return SortShortRun(a, r, n);
  }
  if (!(a[0].key[0] & 0xFF)) return SortOnComparison(a, n);  // short names that fold alike
  LargeArray<NameItem> room(kInOrder);
  return SortPastPrefix(a, n, 8, n >= kRadixFrom ? room.Allocate(n) : nullptr);
}

// Sorts each run of names that agree in their first eight bytes, the names
// read from the nodes (the list's sort lays nothing out); false when two
// names compare equal.
bool SortRuns(NameItem* items, size_t count) {
  // The names of the items a stretch ahead are fetched as the runs go, so
  // that many reads are under way at once; a long run reads its own.
  constexpr size_t kAhead = 40;
  size_t fetched = 0;  // the items before it are fetched
  for (size_t k = 0; k < count;) {
    size_t end = k + 1;
    while (end < count && items[end].key[0] == items[k].key[0]) ++end;
    if (fetched < k) fetched = k;
    for (size_t to = std::min(count, std::min(end, k + kShortRun) + kAhead); fetched < to; ++fetched)
      __builtin_prefetch(sortNodes[items[fetched].at]);  // its name follows it
    if (end - k > 1 && !SortRun(items + k, end - k)) return false;
    k = end;
  }
  return true;
}

// A correct sort, quicker than the steps, for the try below; false when it
// finds two names that compare equal.  In a big sort the names are dealt out
// by their first byte (unless they all start alike), and each pile is sorted
// on the other seven bytes of the first key word with a radix sort over only
// the bits in which its keys differ, so that what a pile agrees in costs no
// pass; then each run of names that agree in that word is sorted on the rest.
bool QuickerSort(NameItem* items, size_t count) {
  auto first = [](const NameItem& a, const NameItem& b) { return a.key[0] < b.key[0]; };
  LargeArray<NameItem> other(kInOrder);
  if (count < kRadixFrom || !other.Allocate(count)) {
    std::sort(items, items + count, first);
    return SortRuns(items, count);
  }
  NameItem* piles = other.get();
  // Each pile's bits that are set in some key and those set in all: the bits
  // in which its keys differ, and so the digits its radix sort needs.
  uint32_t start[257] = {}, at[256];
  uint64_t some[256] = {}, all[256];
  std::fill(all, all + 256, ~uint64_t(0));
  for (size_t k = 0; k < count; ++k) {
    uint64_t key = items[k].key[0];
    unsigned v = static_cast<unsigned>(key >> 56);
    ++start[v + 1];
    some[v] |= key;
    all[v] &= key;
  }
  unsigned only = static_cast<unsigned>(items[0].key[0] >> 56);
  if (start[only + 1] == count) {  // one pile: no need to deal it out
    if (uint64_t differ = some[only] & ~all[only]) RadixSortOnBits(items, piles, count, 0, differ, items);
    other.Release();
    return SortRuns(items, count);
  }
  for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
  std::memcpy(at, start, sizeof at);
  for (size_t k = 0; k < count; ++k) piles[at[items[k].key[0] >> 56]++] = items[k];
  for (int v = 0; v < 256; ++v) {
    size_t n = start[v + 1] - start[v];
    NameItem* pile = items + start[v];
    uint64_t differ = some[v] & ~all[v];
    if (n > 64 && differ) {
      RadixSortOnBits(piles + start[v], pile, n, 0, differ, pile);
      continue;
    }
    std::memcpy(static_cast<void*>(pile), piles + start[v], sizeof(NameItem) * n);
    std::sort(pile, pile + n, first);
  }
  other.Release();
  return SortRuns(items, count);
}

// The same sort for a big map's numbers, on one word a name instead of an
// item of two: the names' folded first eight bytes are counted by their
// first byte as the publics are laid out, then dealt into piles by it, each
// packed with the bits in which its pile differs (only those, so that they
// fit) above the name's place; each pile is radix-sorted on those bits, and
// runs of names that agree in them are sorted on the rest, read from the
// laid-out publics.  Half the memory to write and deal, and the keys' own
// room takes the passes.  A pile whose bits do not fit beside the places
// keeps its highest bits that do; its runs are sorted on the whole first
// word before the rest.  false when there is no room or two names compare
// equal.
bool SortPackedNames(std::span<SortNode* const> nodes, LaidOutPublic* laid, std::vector<u32>* numbers) {
  size_t count = nodes.size();
  int placeBits = static_cast<int>(std::bit_width(count - 1));
  LargeArray<uint64_t> array(kInOrder);
  uint64_t* keys = array.Allocate(2 * count);
  if (!keys) return false;
  uint64_t* piles = keys + count;
  uint32_t start[257] = {};
  uint64_t some[256] = {}, all[256];
  std::fill(all, all + 256, ~uint64_t(0));
  for (size_t k = 0; k < count; ++k) {
    if (k + 16 < count) {
      __builtin_prefetch(nodes[k + 16]);
      __builtin_prefetch(nodes[k + 16] + 1);  // a symbol's name follows its record
    }
    NameItem item;
    MakeKey(nodes[k], &item, laid + k);
    uint64_t key = item.key[0];
    keys[k] = key;
    unsigned v = static_cast<unsigned>(key >> 56);
    ++start[v + 1];
    some[v] |= key;
    all[v] &= key;
  }
  int low[256];
  uint64_t mask[256];
  bool cut[256];
  for (int v = 0; v < 256; ++v) {
    low[v] = 0;
    mask[v] = 0;
    cut[v] = false;
    if (uint64_t differ = some[v] & ~all[v]) {  // else no names, or all alike
      int lo = __builtin_ctzll(differ), width = 64 - __builtin_clzll(differ) - lo;
      if (width + placeBits > 64) {
        lo += width + placeBits - 64;
        width = 64 - placeBits;
        cut[v] = true;
      }
      low[v] = lo;
      mask[v] = (uint64_t(1) << width) - 1;  // placeBits >= 1: width < 64
    }
    start[v + 1] += start[v];
  }
  uint32_t at[256];
  std::memcpy(at, start, sizeof at);
  for (size_t k = 0; k < count; ++k) {
    uint64_t key = keys[k];
    unsigned v = static_cast<unsigned>(key >> 56);
    piles[at[v]++] = ((key >> low[v]) & mask[v]) << placeBits | k;
  }
  // Each pile is sorted where the radix passes leave it: in its place among
  // the piles or in the keys' room, which the passes take (the keys are
  // dealt).  sorted[v] is the pile's place in the one it is in.
  uint64_t* room = keys;
  uint64_t* sorted[256];
  for (int v = 0; v < 256; ++v) {
    size_t n = start[v + 1] - start[v];
    uint64_t differ = ((some[v] & ~all[v]) >> low[v] & mask[v]) << placeBits;
    uint64_t* pile = piles + start[v];
    sorted[v] = pile;
    if (n < 2 || !differ) continue;
    if (n < kRadixFrom) std::sort(pile, pile + n);  // the places make the words distinct
    else sorted[v] = RadixSortOnBits(pile, room + start[v], n, 0, differ, static_cast<uint64_t*>(nullptr));
  }
  // The runs, pile by pile (two piles may have the same bits); what they
  // read is fetched a stretch ahead, as SortRuns does.
  const uint64_t placeMask = (uint64_t(1) << placeBits) - 1;
  constexpr size_t kAhead = 40;
  NameItem shortRun[kShortRun];
  size_t fetched = 0;
  for (int v = 0; v < 256; ++v) {
    uint64_t* words = sorted[v] - start[v];  // words[k] for k in the pile
    for (size_t k = start[v], pileEnd = start[v + 1]; k < pileEnd;) {
      size_t end = k + 1;
      while (end < pileEnd && (words[end] ^ words[k]) >> placeBits == 0) ++end;
      if (fetched < k) fetched = k;
      for (size_t to = std::min(pileEnd, std::min(end, k + kShortRun) + kAhead); fetched < to; ++fetched)
        __builtin_prefetch(&laid[words[fetched] & placeMask]);
      size_t m = end - k;
      if (m > 1 && m <= kShortRun && !cut[v]) {  // the common case: bytes 8 to 19 are all it needs
        uint64_t r[kShortRun];
        for (size_t i = 0; i < m; ++i) {
          uint32_t x = static_cast<uint32_t>(words[k + i] & placeMask);
          uint64_t more;
          PastFirstWord(laid[x], &more, &r[i]);
          shortRun[i].more = static_cast<uint32_t>(more);
          shortRun[i].at = x;
        }
        if (!SortShortRun(shortRun, r, m)) return false;
        for (size_t i = 0; i < m; ++i) words[k + i] = shortRun[i].at;
      } else if (m > 1) {
        LargeArray<NameItem> longRun(kInOrder);
        NameItem* a = m <= kShortRun ? shortRun : longRun.Allocate(m);
        if (!a) return false;
        for (size_t i = 0; i < m; ++i) {
          uint32_t x = static_cast<uint32_t>(words[k + i] & placeMask);
          a[i].key[0] = WordAt(x, 0);
          a[i].more = static_cast<uint32_t>(WordAt(x, 8) >> 32);
          a[i].at = x;
        }
        if (!cut[v]) {
          if (!SortRun(a, m)) return false;
        } else {  // they agree in the bits kept only
          std::sort(a, a + m, [](const NameItem& x, const NameItem& y) { return x.key[0] < y.key[0]; });
          for (size_t i = 0, j; i < m; i = j) {
            for (j = i + 1; j < m && a[j].key[0] == a[i].key[0];) ++j;
            if (j - i > 1 && !SortRun(a + i, j - i)) return false;
          }
        }
        for (size_t i = 0; i < m; ++i) words[k + i] = a[i].at;
      }
      k = end;
    }
  }
  try {
    numbers->resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int v = 0; v < 256; ++v)
    for (size_t k = start[v], n = start[v + 1] - start[v], i = 0; i < n; ++i)
      (*numbers)[k + i] = static_cast<u32>(sorted[v][i] & placeMask);
  return true;
}

// Sorts the nodes into `order`, which holds them in the list's order, or in
// another order (`given`), or is empty and filled from the links from `head`
// on; false, with order as it was, when there is no room for the work.  Only
// the quick try can start from nodes out of the list's order.
template <typename T>
bool SortItems(std::vector<SortNode*>* order, SortNode* head, Given given) {
  // Names try a quicker sort first; addresses never (equal ones are common).
  constexpr bool fast = std::is_same_v<T, NameItem>;
  if (given == Given::kAnyOrder && !fast) given = Given::kNone;
  std::vector<SortNode*> walked;  // the list's order, when order does not hold it
  const std::vector<SortNode*>* nodes = order;
  LargeArray<T> array(kInOrder);
  if (given == Given::kNone) {
    if (!Walk(head, &walked, &array)) return false;
    nodes = &walked;
    given = Given::kListOrder;
  } else {
    if (!array.Allocate(order->size())) return false;
    Gather(*order, array.get());
  }
  size_t count = nodes->size();
  T* items = array.get();
  sortNodes = nodes->data();
  bool done = false;
  if constexpr (fast) {
    // When no two nodes compare equal there is only one ascending order, and
    // the steps above end in it like any other correct sort.  Any sort then
    // does, and one that is quicker than the steps is tried first; the steps
    // run only when it meets two equal nodes, on the nodes as they were.
    sortLaid = nullptr;
    done = QuickerSort(items, count);
    if (!done && given == Given::kListOrder) Gather(*nodes, items);
    if (!done && given == Given::kAnyOrder) {
      if (!Walk(head, &walked, &array) || walked.size() != count) return false;  // not the list's nodes
      nodes = &walked;
      items = array.get();
      sortNodes = nodes->data();
    }
  }
  if (!done) {
    Scratch<T> scratch;
    ScanBlocks<T> blocks(items, count);
    QuickSortItems(items, 0, count - 1, scratch, blocks);
  }
  if (nodes != order) order->swap(walked);  // then arranged below, or left as it was
  if (!Arrange(order, items)) {
    if (nodes != order) order->swap(walked);
    return false;
  }
  return true;
}

// The items of the keys in the order the address sort's steps give them,
// packed: keys holds count keys and room behind them for as many words, in
// one of which the result is left (the pointer returned).  The keys are
// sorted first, many with a radix sort; only where keys are equal does the
// order depend on the steps, and then only the ranges the steps leave such
// keys in need them: they run on the keys as they came, with the items of
// equal keys marked, until no range is left with a mark.  The marked items
// then stand where the steps put them, among the places their keys take in
// the sorted order.  nullptr when the places do not fit the packed items.
PackedAddress* SortAddressKeys(size_t count, uint64_t* keys) {
  if (count >= (size_t(1) << kPlaceBits)) return nullptr;
  PackedAddress* items = keys;
  uint64_t first = keys[0], differ = 0;
  for (size_t k = 0; k < count; ++k) {
    differ |= keys[k] ^ first;
    items[k] = keys[k] << kPackedKeyAt | k;
  }
  PackedAddress* sorted = keys + count;
  if (count < kRadixFrom || !differ) {
    std::memcpy(sorted, items, sizeof(PackedAddress) * count);
    if (differ) std::sort(sorted, sorted + count);  // the places make the words distinct
  } else {
    // The radix passes deal between the items and the words behind them,
    // ending in either; the items are made again from the sorted words (each
    // holds its place) should equal keys need the steps.
    sorted = RadixSortOnBits(items, sorted, count, kPackedKeyAt, differ, static_cast<PackedAddress*>(nullptr));
    bool shared = false;
    for (size_t k = 1; k < count && !shared; ++k) shared = Compare(sorted[k - 1], sorted[k]) == 0;
    if (!shared) return sorted;
    items = sorted == keys ? keys + count : keys;
    for (size_t k = 0; k < count; ++k) items[Place(sorted[k])] = sorted[k];
  }
  size_t marked = 0;
  for (size_t k = 0; k < count;) {
    size_t end = k + 1;
    while (end < count && Compare(sorted[end], sorted[k]) == 0) ++end;
    if (end - k > 1)
      for (size_t j = k; j < end; ++j, ++marked) items[Place(sorted[j])] |= kMarked;
    k = end;
  }
  if (marked) {
    Scratch<PackedAddress> scratch;
    ScanBlocks<PackedAddress> blocks(items, count);
    QuickSortItems(items, 0, count - 1, scratch, blocks, marked);
    for (size_t k = 0; k < count; ++k)
      if (items[k] & kMarked) sorted[k] = items[k] & ~kMarked;
  }
  return sorted;
}

}  // namespace

uint64_t AddressKey(const SortNode* n) { return AddressKey(n->kind, n->address); }

uint64_t AddressKey(u8 kind, u32 address) {
  // Higher kinds first, then ascending addresses: PublicAddressCmp exactly.
  return (uint64_t(3 - (kind & 3)) << 32) | address;
}

bool SortOrderByAddress(std::vector<SortNode*>* order, uint64_t* keys) {
  if (order->empty()) return true;
  const PackedAddress* sorted = SortAddressKeys(order->size(), keys);
  return sorted && Arrange(order, sorted);
}

bool SortNumbersByAddress(std::vector<u32>* numbers, uint64_t* keys) {
  size_t count = numbers->size();
  if (!count) return true;
  // Arranged in place: each sorted item is replaced by its number first.
  PackedAddress* sorted = SortAddressKeys(count, keys);
  if (!sorted) return false;
  u32* number = numbers->data();
  for (size_t k = 0; k < count; ++k) sorted[k] = number[Place(sorted[k])];
  for (size_t k = 0; k < count; ++k) number[k] = static_cast<u32>(sorted[k]);
  return true;
}

bool SortNumbersByName(std::span<SortNode* const> nodes, std::vector<u32>* numbers, LaidOutPublic* laid) {
  size_t count = nodes.size();
  if (count < 2) return false;
  sortNodes = nodes.data();
  sortLaid = laid;
  sortCompare = PublicNameCmp;
  return SortPackedNames(nodes, laid, numbers);
}

void RelinkByNumbers(SortNode** head, SortNode** tail, std::span<SortNode* const> nodes,
                     const std::vector<u32>& numbers) {
  size_t count = numbers.size();
  if (!count) return;
  auto node = [&](size_t k) { return nodes[numbers[k]]; };
  LargeArray<SortNode*> byPlace(kInOrder);
  if (SortNode** at = byPlace.Allocate(count)) {
    // The nodes in their new order first, then linked there.
    for (size_t k = 0; k < count; ++k) at[k] = node(k);
    RelinkList(head, tail, std::span<SortNode* const>(at, count));
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    node(k)->prev = k ? node(k - 1) : nullptr;
    node(k)->next = k + 1 < count ? node(k + 1) : nullptr;
  }
  *head = node(0);
  *tail = node(count - 1);
}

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

void RelinkList(SortNode** head, SortNode** tail, std::span<SortNode* const> order) {
  size_t count = order.size();
  constexpr size_t kAhead = 16;  // each node is fetched for its links a stretch ahead
  for (size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) __builtin_prefetch(order[k + kAhead], 1);
    order[k]->prev = k ? order[k - 1] : nullptr;
    order[k]->next = k + 1 < count ? order[k + 1] : nullptr;
  }
  *head = count ? order.front() : nullptr;
  *tail = count ? order.back() : nullptr;
}

bool SortOrder(std::vector<SortNode*>* order, SortNode* head, SortCompare compare, Given given) {
  if (order->empty()) given = Given::kNone;
  if (given == Given::kNone && (!head || !head->next)) {  // nothing to sort
    order->clear();
    try {
      if (head) order->push_back(head);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  sortCompare = compare;
  if (compare == PublicAddressCmp) return SortItems<AddressItem>(order, head, given);
  if (compare == PublicNameCmp) return SortItems<NameItem>(order, head, given);
  return false;
}

void SortList(SortNode** head, SortNode** tail, SortCompare compare, std::vector<SortNode*>* order) {
  std::vector<SortNode*> own;
  if (!order) order = &own;
  // An order handed in holds the list as it stands (the previous sort's);
  // it saves walking the links.
  bool known = !order->empty() && order->front() == *head && order->back() == *tail;
  Given given = known ? Given::kListOrder : Given::kNone;
  if (*head != *tail && SortOrder(order, *head, compare, given)) {
    RelinkList(head, tail, *order);
    return;
  }
  SortListByRelinking(head, tail, compare);
  order->clear();
  try {
    for (SortNode* n = *head; n; n = n->next) order->push_back(n);
  } catch (const std::bad_alloc&) {
    order->clear();
  }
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
