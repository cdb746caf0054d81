// The list sort on PublicRecord nodes: short lists, long ordered lists, equal
// keys compared node for node with the sort's steps written out, the two
// comparisons, and the alignment and combination texts of the map.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "map/sort_reference.h"
#include "map/vkxlink6.h"
#include "map/vkxlink7.h"

namespace {

// A list of PublicRecords held in a vector; the records never move.
struct List {
  std::vector<PublicRecord> nodes;
  std::vector<std::string> names;
  PublicRecord* head = nullptr;
  PublicRecord* tail = nullptr;

  explicit List(size_t n) : nodes(n), names(n) {
    for (size_t k = 0; k < n; ++k) {
      names[k] = "n" + std::to_string(k);
      nodes[k].name = names[k].data();
      nodes[k].resolution = RES_DEFINED;
      nodes[k].next = k + 1 < n ? &nodes[k + 1] : nullptr;
      nodes[k].prev = k ? &nodes[k - 1] : nullptr;
    }
    if (n) {
      head = &nodes.front();
      tail = &nodes.back();
    }
  }
  void Sort(SortCompare compare) { SortList(&head, &tail, compare); }

  // The record indexes from head to tail; also checks every link both ways
  // and that every record is still in the list exactly once.
  std::vector<size_t> Order() const {
    std::vector<size_t> order;
    std::vector<bool> seen(nodes.size(), false);
    const PublicRecord* before = nullptr;
    for (const PublicRecord* p = head; p; before = p, p = p->next) {
      size_t k = static_cast<size_t>(p - nodes.data());
      EXPECT_LT(k, nodes.size());
      if (k >= nodes.size() || seen[k]) {
        ADD_FAILURE() << "record " << k << " reached twice";
        break;
      }
      seen[k] = true;
      EXPECT_EQ(p->prev, before) << "at record " << k;
      order.push_back(k);
    }
    EXPECT_EQ(tail, before);
    EXPECT_EQ(order.size(), nodes.size());
    return order;
  }

  // The same list as reference nodes, in list order.
  std::vector<reference::Node> AsReference() const {
    std::vector<reference::Node> out;
    for (const PublicRecord* p = head; p; p = p->next) {
      reference::Node n;
      n.name = p->name;
      n.kind = p->kind;
      n.address = p->address;
      out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> NameOrder() const {
    std::vector<std::string> out;
    for (const PublicRecord* p = head; p; p = p->next) out.push_back(p->name);
    return out;
  }
};

std::vector<std::string> Names(const std::vector<reference::Node>& nodes) {
  std::vector<std::string> out;
  for (const reference::Node& n : nodes) out.push_back(n.name);
  return out;
}

// 0 .. n-1 in a random order: where the k-th made node goes in the list.
std::vector<size_t> ShuffledSlots(size_t n, std::mt19937& random) {
  std::vector<size_t> slots(n);
  for (size_t k = 0; k < n; ++k) slots[k] = k;
  std::shuffle(slots.begin(), slots.end(), random);
  return slots;
}

// The list's names in the order SortOrderByAddress gives, from the keys made
// beside the list as the map makes them; empty when it fails.
std::vector<std::string> KeyedAddressOrder(const List& l) {
  std::vector<PublicRecord*> order;
  std::vector<uint64_t> keys;
  for (PublicRecord* p = l.head; p; p = p->next) {
    order.push_back(p);
    keys.push_back(AddressKey(p));
  }
  keys.resize(kAddressSortWords * keys.size());  // the sort's room
  std::vector<std::string> names;
  if (SortOrderByAddress(&order, keys.data()))
    for (const PublicRecord* p : order) names.push_back(p->name);
  return names;
}

}  // namespace

TEST(SortList, EmptyAndSingleListsStayAsTheyAre) {
  PublicRecord* head = nullptr;
  PublicRecord* tail = nullptr;
  SortList(&head, &tail, PublicAddressCmp);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);

  List one(1);
  one.Sort(PublicAddressCmp);
  EXPECT_EQ(one.head, &one.nodes[0]);
  EXPECT_EQ(one.tail, &one.nodes[0]);
  EXPECT_EQ(one.nodes[0].next, nullptr);
  EXPECT_EQ(one.nodes[0].prev, nullptr);
}

TEST(SortList, TwoNodes) {
  struct Case {
    const char* name;
    u32 first, second;
    std::vector<size_t> order;
  };
  std::vector<Case> cases = {
      {"sorted", 1, 2, {0, 1}},
      {"reversed", 2, 1, {1, 0}},
      {"equal: exchanged", 5, 5, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List l(2);
    l.nodes[0].address = c.first;
    l.nodes[1].address = c.second;
    l.Sort(PublicAddressCmp);
    EXPECT_EQ(l.Order(), c.order);
    EXPECT_EQ(l.head, &l.nodes[c.order.front()]);
    EXPECT_EQ(l.tail, &l.nodes[c.order.back()]);
  }
}

// Long ordered lists: sorted, reversed, and sorted with a twist at either
// end.  The result is sorted, every link holds, and the ends are right.
TEST(SortList, LongOrderedLists) {
  const size_t n = 100000;
  struct Case {
    const char* name;
    std::function<u32(size_t)> key;
  };
  std::vector<Case> cases = {
      {"sorted", [](size_t k) { return static_cast<u32>(k); }},
      {"reversed", [n](size_t k) { return static_cast<u32>(n - k); }},
      {"sorted, smallest last", [n](size_t k) { return static_cast<u32>(k + 1 == n ? 0 : k + 1); }},
      {"reversed halves", [n](size_t k) { return static_cast<u32>(k < n / 2 ? n / 2 - k : n + n / 2 - k); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List l(n);
    for (size_t k = 0; k < n; ++k) l.nodes[k].address = c.key(k);
    l.Sort(PublicAddressCmp);
    std::vector<size_t> order = l.Order();
    ASSERT_EQ(order.size(), n);
    for (size_t k = 1; k < n; ++k) ASSERT_LT(l.nodes[order[k - 1]].address, l.nodes[order[k]].address) << k;
  }
}

// Long lists by name, past the size where the names are sorted by radix:
// names that agree in their first eight bytes, that differ in case only,
// that hold bytes above 0x7F, and lists with equal names, where the steps
// decide.  Every node must end where the steps written out leave it.
TEST(SortList, LongListsByNameNodeForNode) {
  const size_t n = 70000;
  struct Case {
    const char* name;
    std::function<std::string(size_t, std::mt19937&)> make;
  };
  std::vector<Case> cases = {
      {"shared prefixes, a few others", [](size_t k, std::mt19937&) {
         char b[40];
         if (k % 9000 == 0) std::snprintf(b, sizeof b, "_Entry%zu", k);  // first bytes unlike most
         else std::snprintf(b, sizeof b, "Mod%05zu_Handler%02zu", k / 26, k % 26);
         return std::string(b);
       }},
      {"case only", [](size_t k, std::mt19937&) {
         std::string s = "Name" + std::to_string(k / 4);
         if (k & 1) s[0] = 'n';
         if (k & 2) s[1] = 'A';
         return s;
       }},
      {"high bytes and short names", [](size_t k, std::mt19937& r) {
         std::string s;
         size_t len = 1 + r() % 12;
         for (size_t i = 0; i < len; ++i) s += static_cast<char>("aZ_\x7f\x80\xc1\xd0\xe9Q9"[r() % 10]);
         return s + std::to_string(k);
       }},
      {"equal names", [](size_t, std::mt19937& r) { return "Sym" + std::to_string(r() % 5000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    List l(n);
    std::vector<size_t> slots = ShuffledSlots(n, random);
    for (size_t k = 0; k < n; ++k) {
      l.names[slots[k]] = c.make(k, random);
      l.nodes[slots[k]].name = l.names[slots[k]].data();
      l.nodes[slots[k]].address = static_cast<u32>(slots[k]);
    }
    std::vector<unsigned> want, got;
    for (const reference::Node& r : reference::Sorted(l.AsReference(), reference::NameCmp)) want.push_back(r.address);
    l.Sort(PublicNameCmp);
    for (const PublicRecord* p = l.head; p; p = p->next) got.push_back(p->address);
    ASSERT_EQ(got, want);
    l.Order();
  }
}

// A big map's name sort on the symbols' numbers, which reads the names'
// bytes past the first twelve from the publics it lays out: names that
// agree in twelve bytes and differ in any of the next eight, in case only
// there, in the bytes past 24 only, and that end within those eight; and
// names that share a long start, sorted eight bytes at a time past it:
// names that fold alike and differ in case anywhere, names that are the
// starts of others, names that agree in 100 bytes; and first words that
// differ in too many bits to be sorted on all of them at once.  The numbers
// must come in the order of the steps, and each public laid out.
TEST(SortList, NumbersByNameFromLaidOutPublics) {
  const size_t n = 70000;
  struct Case {
    const char* name;
    std::function<std::string(size_t)> make;
  };
  std::vector<Case> cases = {
      {"differ in one of bytes 12 to 19", [](size_t k) {
         char b[40];
         std::snprintf(b, sizeof b, "Group%05zu__", k / 40);  // twelve bytes
         std::string s = std::string(b) + "aaaaaaaa";
         s[12 + k % 40 % 8] = static_cast<char>('b' + k % 40 / 8);
         return s;
       }},
      {"case only past byte 12", [](size_t k) {
         std::string s = "Shared__Pref" + std::string("abc") + (k & 1 ? "D" : "d") + std::to_string(k / 2);
         return s;
       }},
      {"agree in 24 bytes", [](size_t k) { return "LongCommonPrefixForAll__" + std::to_string(k); }},
      {"end within the eight", [](size_t k) {  // bytes below a blank too: the fields' padding must not count
         char b[40];
         std::snprintf(b, sizeof b, "G%05zu______", k / 40);
         return std::string(b) + std::string(k % 8 + 1, "\x01!aZ~"[k / 8 % 5]);
       }},
      {"fold alike past 40 shared bytes: the case decides", [](size_t k) {
         std::string s = "SharedPrefix_OfForty_Characters_Exactly" + std::to_string(k / 2) + (k & 1 ? "Q" : "q");
         if (k % 3 == 0) s[k / 3 % 40] ^= 0x20;  // a letter's case, or a blank's bit
         return s;
       }},
      {"prefixes of one another past 30 bytes", [](size_t k) {
         return "prefix_of_exactly_thirty_bytes" + std::to_string(k / 20) + std::string(k % 20, 'z');
       }},
      {"agree in 100 bytes", [](size_t k) { return std::string(100, 'x') + std::to_string(k); }},
      {"first words that differ in more bits than fit beside the places", [](size_t k) {
         std::string s = "Q";
         for (size_t i = 0, x = k / 8 * 2654435761u; i < 6; ++i, x /= 26) s += static_cast<char>('a' + x % 26);
         s += "aAbB~!_0"[k % 8];  // the last byte's low bits are left out of the packed word
         return s + std::to_string(k);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(3);
    std::vector<size_t> slots = ShuffledSlots(n, random);
    std::vector<std::string> names(n);
    std::vector<PublicRecord> records(n);
    std::vector<PublicRecord*> nodes(n);
    std::vector<reference::Node> before(n);
    for (size_t k = 0; k < n; ++k) {
      names[k] = c.make(slots[k]);
      records[k].name = names[k].data();
      records[k].resolution = RES_DEFINED;
      records[k].address = static_cast<u32>(k);
      records[k].number = static_cast<u32>(k);
      nodes[k] = &records[k];
      before[k].name = names[k];
    }
    std::vector<LaidOutPublic> laid(n);
    std::vector<u32> numbers;
    ASSERT_TRUE(SortNumbersByName(nodes, &numbers, laid.data()));
    std::vector<std::string> got;
    for (u32 x : numbers) got.push_back(names[x]);
    ASSERT_EQ(got, Names(reference::Sorted(before, reference::NameCmp)));
    for (size_t k = 0; k < n; k += 997) {
      std::string field(laid[k].name, sizeof laid[k].name);
      EXPECT_EQ(field, (names[k] + std::string(24, ' ')).substr(0, 24));
      EXPECT_EQ(laid[k].cut, names[k].size() > 24);
      EXPECT_EQ(laid[k].address, k);
    }
  }
}

// Long lists by address, where the array is sorted by its keys first and
// the steps run only where keys are shared: equal keys still end exactly
// where the steps leave them, wherever they stand.  Lists in list order
// (not shuffled) that make the steps scan far and often: names and their
// aliases (the same ascending keys twice over), and a long run of equal keys
// before ascending ones; below the radix sort's size too.
TEST(SortList, LongListsByAddressNodeForNode) {
  struct Case {
    const char* name;
    std::function<void(size_t, std::mt19937&, PublicRecord*)> make;
    bool shuffled = true;
    size_t n = 70000;
  };
  auto aliases = [](size_t n) {
    return [n](size_t k, std::mt19937&, PublicRecord* p) {
      size_t at = k < n / 2 ? k : k - n / 2;
      p->kind = at % 50 == 0 ? 0 : 1;
      p->address = static_cast<u32>(16 * at);
    };
  };
  std::vector<Case> cases = {
      {"two pairs at the lowest keys", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = k % 10 == 0 ? 0 : 1;
         p->address = static_cast<u32>(k < 4 ? (k / 2) * 100 : 4 * k + 1000);
       }},
      {"pairs all over", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = 1;
         p->address = static_cast<u32>(k % 3000 == 7 ? 16 * (k - 1) : 16 * k);
       }},
      {"runs of equal keys among distinct ones", [](size_t k, std::mt19937& r, PublicRecord* p) {
         p->kind = static_cast<u8>(r() % 2);
         p->address = static_cast<u32>(k % 20 == 0 ? r() % 300 : 1000 + k);
       }},
      {"distinct, high bits only", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = k & 1 ? 3 : 1;
         p->address = static_cast<u32>(k << 12);
       }},
      {"names and their aliases", aliases(70000), false},
      {"names and their aliases, below the radix sort", aliases(4000), false, 4000},
      {"four names at each address, in four runs", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = 1;
         p->address = static_cast<u32>(16 * (k % 17500));
       }, false},
      {"ascending pairs, twice over", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = 1;
         p->address = static_cast<u32>(8 * ((k % 35000) / 2));
       }, false},
      {"five addresses in long stretches", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = 1;
         p->address = static_cast<u32>(16 * ((k / 300 + k / 7000) % 5));
       }, false},
      {"a long run of equal keys before ascending ones", [](size_t k, std::mt19937&, PublicRecord* p) {
         p->kind = 1;
         p->address = static_cast<u32>(k < 20000 ? 64 : 16 * k);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(11);
    size_t n = c.n;
    List l(n);
    std::vector<size_t> slots = ShuffledSlots(n, random);
    for (size_t k = 0; k < n; ++k) c.make(k, random, &l.nodes[c.shuffled ? slots[k] : k]);
    std::vector<std::string> want = Names(reference::Sorted(l.AsReference(), reference::AddressCmp));
    ASSERT_EQ(KeyedAddressOrder(l), want);
  }
}

// Random lists with few distinct keys: the sort leaves equal nodes exactly
// where the steps written out in the reference leave them.
TEST(SortList, EqualKeysNodeForNode) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    size_t n = random() % 40;
    List l(n);
    for (size_t k = 0; k < n; ++k) {
      l.nodes[k].kind = static_cast<u8>(random() % 4 == 0 ? 3u : random() % 2);
      l.nodes[k].address = static_cast<u32>(random() % (1 + round % 5));
    }
    std::vector<reference::Node> before = l.AsReference();
    std::vector<std::string> want = Names(reference::Sorted(before, reference::AddressCmp));
    // The same sort on keys made beside the list, as the map makes them.
    EXPECT_EQ(KeyedAddressOrder(l), want) << "round " << round;
    l.Sort(PublicAddressCmp);
    ASSERT_EQ(l.NameOrder(), want) << "round " << round;
    l.Order();
  }
}

TEST(SortList, AllEqualNodesNodeForNode) {
  for (size_t n : {3, 4, 5, 6, 7, 10, 33, 100, 1000}) {
    SCOPED_TRACE(n);
    List l(n);
    std::vector<reference::Node> before = l.AsReference();
    l.Sort(PublicAddressCmp);
    EXPECT_EQ(l.NameOrder(), Names(reference::Sorted(before, reference::AddressCmp)));
    l.Order();
  }
}

// Imports and undefined symbols all sort as data at 0: a long run of equal
// keys among distinct ones, as in a big link, still ends node for node where
// the written-out steps leave it.
TEST(SortList, LongRunsOfEqualKeysAmongOthersNodeForNode) {
  std::mt19937 random(3);
  const size_t n = 6000;
  List l(n);
  for (size_t k = 0; k < n; ++k) {
    bool equal = random() % 3 == 0;
    l.nodes[k].kind = static_cast<u8>(equal ? 0u : random() % 2);
    l.nodes[k].address = equal ? 0u : 1u + static_cast<u32>(random() % 100000);
  }
  std::vector<reference::Node> before = l.AsReference();
  l.Sort(PublicAddressCmp);
  EXPECT_EQ(l.NameOrder(), Names(reference::Sorted(before, reference::AddressCmp)));
  l.Order();
}

// Equal keys among lower ones, as imports (all data at 0) stand among the
// symbols below them in name order: each partition of the steps turns the
// equal keys and the range's last item one place on and peels one off the
// end, for as long as the range's middle item has the equal key.  Layouts of
// equal (=) and lower (<) keys, with lower ones among the last too, and
// higher (>) ones that end the peeling, each in the map's way and the
// list's.
TEST(SortList, EqualKeysAmongLowerKeysNodeForNode) {
  const std::vector<const char*> layouts = {
      "<1 =2", "<1 =300", "<3 =2", "<3 =3", "<3 =4", "<7 =6", "<7 =7", "<7 =15", "<30 =29", "<30 =31",
      "<30 =340", "=297 <123 =699", "=5 <40 =5", "=40 <3 =2 <3 =40", "<2 =1 <2 =500", "=100 <10 =50 >20",
      "<5 =50 >1", "<10 =3 <10 =3", "=1 <1 =1", "<1 =1 <1", "=10 <1", "<3 =50 <1", "=40 <1 =1 <1 =1 <1 =30",
      "=200 <1 =1 <1 =1 <1 =1 <1 =1 <1 =1 <2 =1 <3", "=100 <1 =2 <1 =3 <1 =4 <1 =5 <1 =6 >1",
  };
  std::mt19937 random(13);
  for (bool lowerEqual : {false, true}) {
    for (const char* layout : layouts) {
      SCOPED_TRACE(testing::Message() << layout << (lowerEqual ? ", lower keys equal" : ""));
      std::vector<u32> addresses;
      for (const char* at = layout; *at;) {
        char kind = *at++;
        size_t n = std::strtoul(at, const_cast<char**>(&at), 10);
        while (*at == ' ') ++at;
        for (size_t k = 0; k < n; ++k) {
          u32 lower = lowerEqual ? 5 : 1 + static_cast<u32>(random() % 90);
          u32 higher = 101 + static_cast<u32>(random() % 90);
          addresses.push_back(kind == '=' ? 100 : kind == '<' ? lower : higher);
        }
      }
      List l(addresses.size());
      for (size_t k = 0; k < addresses.size(); ++k) {
        l.nodes[k].kind = 1;
        l.nodes[k].address = addresses[k];
      }
      std::vector<std::string> want = Names(reference::Sorted(l.AsReference(), reference::AddressCmp));
      EXPECT_EQ(KeyedAddressOrder(l), want);
      l.Sort(PublicAddressCmp);
      EXPECT_EQ(l.NameOrder(), want);
    }
  }
}

// The in-place fallback (no temporary array) gives the same order as the
// written-out steps too.
TEST(SortList, RelinkingAloneGivesTheSameOrder) {
  std::mt19937 random(5);
  for (int round = 0; round < 500; ++round) {
    size_t n = random() % 300;
    List l(n);
    for (size_t k = 0; k < n; ++k) {
      l.nodes[k].kind = static_cast<u8>(random() % 4 == 0 ? 3u : random() % 2);
      l.nodes[k].address = static_cast<u32>(random() % (1 + round % 9));
    }
    std::vector<reference::Node> before = l.AsReference();
    SortListByRelinking(&l.head, &l.tail, PublicAddressCmp);
    ASSERT_EQ(l.NameOrder(), Names(reference::Sorted(before, reference::AddressCmp))) << "round " << round;
    l.Order();
  }
}

// Names with mixed case, underscores and bytes above 0x7F: distinct names,
// so the order is fixed; it must still be reached node for node.
TEST(SortList, ByNameNodeForNode) {
  std::mt19937 random(11);
  const std::string alphabet = "aAbB_[zZ\xE9";
  for (int round = 0; round < 1000; ++round) {
    size_t n = random() % 30;
    List l(n);
    for (size_t k = 0; k < n; ++k) {
      std::string s;
      for (size_t len = 1 + random() % 3; len; --len) s += alphabet[random() % alphabet.size()];
      l.names[k] = s + "#" + std::to_string(k % 7) + std::string(k / 7, '.');  // distinct
      l.nodes[k].name = l.names[k].data();
    }
    std::vector<reference::Node> before = l.AsReference();
    l.Sort(PublicNameCmp);
    ASSERT_EQ(l.NameOrder(), Names(reference::Sorted(before, reference::NameCmp))) << "round " << round;
    l.Order();
  }
}

// Names that are equal (symbols can share a name up to an embedded NUL) or
// that agree in their first 24 bytes, among distinct ones: equal nodes still
// end node for node where the steps leave them, whatever sort finds them.
TEST(SortList, ByNameWithEqualNamesNodeForNode) {
  std::mt19937 random(13);
  const std::string longPrefix(24, 'q');
  for (int round = 0; round < 2000; ++round) {
    size_t n = random() % 60;
    List l(n);
    for (size_t k = 0; k < n; ++k) {
      switch (random() % 4) {
        case 0: l.names[k] = "dup" + std::to_string(random() % 3); break;           // equal names
        case 1: l.names[k] = longPrefix + "Tail" + std::to_string(random() % 4); break;  // keys tie
        case 2: l.names[k] = random() % 2 ? "Dup0" : "DUP0"; break;               // equal when folded
        default: l.names[k] = "x" + std::to_string(k); break;                     // distinct
      }
      l.nodes[k].name = l.names[k].data();
      l.nodes[k].address = static_cast<u32>(k);  // tells equal names apart
    }
    std::vector<reference::Node> before = l.AsReference();
    std::vector<unsigned> want, got, handed;
    for (const reference::Node& r : reference::Sorted(before, reference::NameCmp)) want.push_back(r.address);
    // The nodes handed over in another order than the list's: the order of
    // equal names still comes from the list's.
    std::vector<PublicRecord*> shuffled;
    for (PublicRecord& p : l.nodes) shuffled.push_back(&p);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    ASSERT_TRUE(SortOrder(&shuffled, l.head, PublicNameCmp, Given::kAnyOrder));
    for (const PublicRecord* p : shuffled) handed.push_back(p->address);
    EXPECT_EQ(handed, want) << "round " << round;
    l.Sort(PublicNameCmp);
    for (const PublicRecord* p = l.head; p; p = p->next) got.push_back(p->address);
    ASSERT_EQ(got, want) << "round " << round;
    l.Order();
  }
}

// Equal keys drive the partition to its most lopsided split, one node at a
// time, so a range is followed by one almost as long.  Run on a thread with
// a small stack: the sort must finish there, with the order of the steps.
TEST(SortList, LopsidedPartitionsStayOffTheStack) {
  struct Job {
    List list{3000};
    std::vector<reference::Node> before;
  } job;
  job.before = job.list.AsReference();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  static_cast<Job*>(p)->list.Sort(PublicAddressCmp);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.list.NameOrder(), Names(reference::Sorted(job.before, reference::AddressCmp)));
  job.list.Order();
}

TEST(SortList, Comparisons) {
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  struct NameCase {
    const char* a;
    const char* b;
    int sign;
  };
  std::vector<NameCase> names = {
      {"Alpha", "alpha", -1}, {"alpha", "Alpha", 1}, {"alpha", "beta", -1}, {"Alpha", "beta", -1},
      {"_x", "a", -1},        {"_x", "A", -1},       {"[", "Z", -1},        {"Z", "[", 1},
      {"ab", "abc", -1},      {"ABC", "ab", 1},      {"\xE9", "z", 1},      {"same", "same", 0},
      {"a\xE9", "A\x7F", 1},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    std::string x = c.a, y = c.b;
    PublicRecord a{}, b{};
    a.name = x.data();
    b.name = y.data();
    EXPECT_EQ(sign(PublicNameCmp(&a, &b)), c.sign);
  }
  struct AddressCase {
    u8 kindA;
    u32 a;
    u8 kindB;
    u32 b;
    int sign;
  };
  std::vector<AddressCase> addresses = {
      {KIND_ABS, 0x100, KIND_CODE, 0x10, -1}, {KIND_CODE, 0x20, KIND_DATA, 0, -1},
      {KIND_DATA, 0, KIND_CODE, 0x20, 1},     {KIND_CODE, 0x10, KIND_CODE, 0x20, -1},
      {KIND_DATA, 0x80000000u, KIND_DATA, 0x7FFFFFFF, 1}, {KIND_CODE, 7, KIND_CODE, 7, 0},
  };
  for (const AddressCase& c : addresses) {
    PublicRecord a{}, b{};
    a.kind = c.kindA;
    a.address = c.a;
    b.kind = c.kindB;
    b.address = c.b;
    EXPECT_EQ(sign(PublicAddressCmp(&a, &b)), c.sign) << int(c.kindA) << " " << c.a << " " << int(c.kindB);
  }
}

// Codes that pass 1 never lets through (alignment 0 and 7, combinations 1, 3,
// 5 and 6) still have their texts.
TEST(MapTexts, AlignmentAndCombination) {
  const char* align[] = {"ABS  ", "BYTE ", "WORD ", "PARA ", "PAGE ", "DWORD", "4K   ", "    "};
  for (u8 code = 0; code < 8; ++code) EXPECT_STREQ(GetAlignTxt(code), align[code]) << int(code);
  EXPECT_STREQ(GetAlignTxt(200), "    ");
  const char* comb[] = {"PRIVATE", "       ", "PUBLIC ", "       ", "PUBLIC ", "STACK  ", "COMMON ", "PUBLIC "};
  for (u8 code = 0; code < 8; ++code) EXPECT_STREQ(GetCombTxt(code), comb[code]) << int(code);
  EXPECT_STREQ(GetCombTxt(9), "       ");
}
