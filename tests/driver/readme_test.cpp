// The example definition files of the README are read without a diagnostic:
// each run gets past the definition and its checks, prints the banner and
// stops only at its first object module, which the test does not provide.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/run.h"

TEST(Readme, ExampleDefinitionFilesAreAccepted) {
  std::ifstream in(std::string(VKX_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  // Indented blocks of the section whose first line is "# NAME" name a file.
  std::vector<std::pair<std::string, std::string>> files;
  std::string line, *current = nullptr;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line == "## Definition files") inSection = true;
    else if (inSection && line.rfind("## ", 0) == 0) break;
    if (!inSection) continue;
    if (line.rfind("    ", 0) != 0) {
      current = nullptr;
      continue;
    }
    std::string text = line.substr(4);
    if (!current && text.rfind("# ", 0) == 0) {
      files.push_back({text.substr(2), ""});
      current = &files.back().second;
    } else if (current) {
      *current += text + "\n";
    }
  }
  ASSERT_GE(files.size(), 15u);

  Workspace ws;
  for (const auto& [name, text] : files) ws.Write(name, text);
  for (const auto& [name, text] : files) {
    if (!name.ends_with(".def")) continue;
    SCOPED_TRACE(name);
    LinkRun r = ws.Run(name);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out.rfind("Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking ", 0), 0u)
        << r.out;
    EXPECT_EQ(r.err.rfind("FATAL: Can't open file ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}
