// The README's table of diagnostics against the catalogue itself.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "messages/vkxmsgml.h"

namespace {

// A catalogue text as the README writes it: line breaks and tabs escaped.
std::string Escaped(const char* text) {
  std::string s;
  for (const char* p = text; *p; ++p) {
    // A bare pipe would end the cell in a Markdown table, so the README has to escape it.
    if (*p == '\n') s += "\\n";
    else if (*p == '\t') s += "\\t";
    else if (*p == '|') s += "\\|";
    else s += *p;
  }
  return s;
}

}  // namespace

// Checks both ways: each row's text must equal the catalogue entry of its number, and the numbers
// collected on the way must cover the list at the end.
TEST(Catalogue, ReadmeTableMatchesTheMessages) {
  std::ifstream in(std::string(VKX_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::string line;
  bool inTable = false;
  std::set<int> listed;
  while (std::getline(in, line)) {
    // The section's own heading also starts with "## ", so it is tested first; otherwise a repeat
    // of it would break the loop.
    if (line == "## Diagnostics") inTable = true;
    else if (inTable && line.rfind("## ", 0) == 0) break;
    if (!inTable || line.rfind("| ", 0) != 0 || line.rfind("| No.", 0) == 0) continue;
    // For "| 12 | `text` |" the substring starts at "12" and stoi stops at the space behind it.
    int number = std::stoi(line.substr(2));
    size_t open = line.find('`');
    size_t close = line.find('`', open + 1);
    ASSERT_NE(open, std::string::npos) << line;
    SCOPED_TRACE("message " + std::to_string(number));
    // Must stand before the table is indexed: a fatal assertion leaves the test here.
    ASSERT_LT(number, MESSAGE_COUNT);
    EXPECT_EQ(line.substr(open + 1, close - open - 1), Escaped(programMesgTable[number]));
    listed.insert(number);
  }
  // Every diagnostic the linker can print is documented.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 20, 43, 51, 52, 53, 54, 55, 56, 57, 58,
                59, 60, 61, 62, 64, 65, 66, 67, 68, 69, 81, 82, 83, 84, 85, 86, 87, 91, 94, 95,
                96, 97, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116})
    EXPECT_TRUE(listed.count(n)) << "message " << n << " is missing from README.md";
}
