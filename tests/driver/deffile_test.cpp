// The definition file seen from outside: how it is cut into tokens, what each
// directive does and reports, list files, and the order of the lists as the
// output module and the map show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "driver/link_helpers.h"
#include "support/run.h"
#include "support/vkx.h"

namespace {

// With status 0 and no warnings this text is the whole standard output, so the tests compare it
// for equality. A run that counted errors or warnings has a Summary behind it.
const std::string kBanner = Banner("PROG.VKX");
const std::string kLong38 = "Procedure_name_of_thirty_eight_chars_x";  // 38 characters
// One character more than START, EXIT and CHECK accept: rows with kLong38 link, rows with this
// name end with status 32. It has to stay below kLong38, because objects at namespace scope in one
// file are initialized in the order of their definitions.
const std::string kLong39 = kLong38 + "y";

// The module most rows link: code with the procedures the directives name, and
// one segment-relative fixup (a relocation item) at offset 8.
Omf ProcsModule() {
  // The offsets differ from name to name, so a header field tells which procedure was taken: START
  // Begin gives 2, EXIT End 3, CHECK Check 6. Without directives the tests expect 0 and 1, the
  // offsets of _Prelude and _Stop. The DEBUG rows expect 6 debug records, as many as there are
  // names here, so another public would touch those rows too.
  Omf m = Module("procs.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 16, 3, 2);
  m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"Begin", 2}, {"End", 3}, {kLong38, 5}, {"Check", 6}});
  // The patched field starts behind the last public (offset 6) and inside the 16 data bytes. Pass
  // 2 refuses a field that reaches past its data record, so shortening the data below the end of
  // that field would stop the link.
  m.Ledata(1, 0, Bytes(16, 0x90)).Fixupp({fix::Sub(fix::Fixup{.offset = 8})}).Modend();
  return m;
}

// Length-prefixed names packed one after the other, as the dependent-module
// list holds them.
std::vector<std::string> DependentModules(const Vkx& v) {
  // An entry is one length byte and that many characters, without a terminator, so the walk relies
  // on the count from the header to stop. The names d3, d2, d1 start 0, 3 and 6 bytes into the
  // list, since each takes 1 + 2 bytes.
  std::vector<std::string> names;
  size_t at = v.dependentModuleOffset();
  for (uint32_t i = 0; i < v.dependentModuleCount(); ++i) {
    uint8_t n = v.U8(at);
    names.push_back(v.Chars(at + 1, n));
    at += 1 + n;
  }
  return names;
}

std::vector<std::string> Imports(const Vkx& v) {
  std::vector<std::string> names;
  size_t at = v.importOffset();
  for (uint32_t i = 0; i < v.importCount(); ++i) {
    uint8_t n = v.U8(at);
    names.push_back(v.Chars(at + 1, n));
    at += 1 + n;
    // Behind the name stand a 32-bit count and that many 4-byte values. The count is read at the
    // old position before the step is added. With a count of 1 the entry for f4 takes 1 + 2 + 4 +
    // 4 = 11 bytes; leaving the values out of the step would make the next length byte come from
    // the middle of them.
    at += 4 + 4 * size_t(v.U32(at));
  }
  return names;
}

std::vector<std::string> Exports(const Vkx& v) {
  std::vector<std::string> names;
  size_t at = v.exportOffset();
  for (uint32_t i = 0; i < v.exportCount(); ++i) {
    uint8_t n = v.U8(at);
    names.push_back(v.Chars(at + 1, n));
    // The 4 more bytes are the fixed-size field behind an export's name, so the entry for e4 takes
    // 1 + 2 + 4 = 7 bytes. Unlike an import there is no count to read.
    at += 1 + n + 4;
  }
  return names;
}

// The "Module NAME(THEADR)" headings of a map, in order.
std::vector<std::string> MapModules(const std::string& map) {
  std::vector<std::string> names;
  // The pattern is 8 characters long with its leading line break, hence the + 8 and - 8. The end
  // is searched from at + 1, or the heading's own line break would be found. For "\nModule
  // A.OBJ(a.asm)\n" at position 0 the end is at 20, which leaves the 12 characters of the name. A
  // heading on the very first line would be missed.
  for (size_t at = map.find("\nModule "); at != std::string::npos; at = map.find("\nModule ", at + 1))
    names.push_back(map.substr(at + 8, map.find('\n', at + 1) - at - 8));
  return names;
}

// A name as the map's item lists write it: "  %-32.32s".
std::string Item(const std::string& name) { return "  " + name + std::string(32 - name.size(), ' '); }

// The parameter is a copy, so it can be turned round in place without touching the caller's list.
// It brings lists that grow at their head back into the order of the definition file.
std::vector<std::string> Reversed(std::vector<std::string> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

// MODULE keeps its arguments as written, so the dependent-module list of the
// output shows every token the tokenizer delivered (newest first).
TEST(DefinitionTokens, ArgumentsAsTheOutputShowsThem) {
  // The longest token that is still accepted. The last row puts a short token behind it, so its
  // end must be found correctly too. The test below adds the 128th character.
  const std::string t127(127, 't');
  struct Case {
    const char* what;
    std::string text;  // behind OUTPUT, DESCRIPTION and INPUT
    std::vector<std::string> tokens;
  };
  // The rows for Ctrl-Z and the zero byte put BOGUS behind the end mark: if reading went on, the
  // run would fail with an unexpected word instead of giving the tokens. The zero byte row passes
  // its length, because a string made from a plain literal would stop at that byte.
  std::vector<Case> cases = {
      {"blanks", "MODULE a b\tc\n", {"a", "b", "c"}},
      {"commas, several in a row", "MODULE a,b,,c , d\n", {"a", "b", "c", "d"}},
      {"continuation lines begin with a blank, a tab or a comma",
       "MODULE a\n b\n\tc\n,d\n", {"a", "b", "c", "d"}},
      {"empty lines do not end the list", "MODULE a\n\n\n b\n", {"a", "b"}},
      {"comment lines do not end the list", "MODULE a\n# note\n  # more\n b\n", {"a", "b"}},
      {"a comment inside a token", "MODULE a#note b\n c\n", {"a", "c"}},
      {"a comment right behind the keyword", "MODULE#note\n a\n", {"a"}},
      {"a comment on the last line without a line break", "MODULE a # end", {"a"}},
      {"a line at the first column ends the list", "MODULE a\nMODULE b\n", {"a", "b"}},
      {"keywords ignore case", "module a\nModule b\nmOdUlE c\n", {"a", "b", "c"}},
      {"arguments keep their case", "MODULE Mixed.Case lower UPPER\n", {"Mixed.Case", "lower", "UPPER"}},
      {"ordinary characters", "MODULE \"q\" @abc x;y \xE9t\xE9\n", {"\"q\"", "@abc", "x;y", "\xE9t\xE9"}},
      {"carriage returns are dropped", "MODULE a\r\n b\r\nMODULE c\r\n", {"a", "b", "c"}},
      {"a lone carriage return is no line end", "MODULE a\rb\n", {"ab"}},
      {"Ctrl-Z ends the text", std::string("MODULE a b\x1A c\nBOGUS\n"), {"a", "b"}},
      {"a zero byte ends the text", std::string("MODULE a b\0 c\nBOGUS\n", 21), {"a", "b"}},
      {"127 characters", "MODULE " + t127 + " z\n", {t127, "z"}},
  };
  // Before the first keyword, line ends and commas are skipped as well.
  cases.push_back({"separators before the first keyword", "", {"a"}});
  // This row needs its separators in front of the first keyword of the whole file, but Def puts
  // its own directives before the text it is given. Its text is therefore left empty as a mark,
  // and the loop below sets these lines in front of a complete definition.
  const std::string firstLines = " ,\n\n,, MODULE a\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    ws.Write("prog.def", c.text.empty() ? firstLines + Def("") : Def(c.text));
    LinkRun r = ws.Run("prog");
    // An ASSERT, unlike the EXPECTs below, leaves the test at once: after a failed link there may
    // be no PROG.VKX to take apart. The rows behind the failing one are then not run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner);
    // The output holds the newest module first. "MODULE a b" is stored as b, a and turned back
    // into a, b, which is how the rows write their tokens.
    EXPECT_EQ(Reversed(DependentModules(Vkx(r.File("PROG.VKX")))), c.tokens);
  }
}

// Tokens of 128 characters, and words where a keyword is due.
TEST(DefinitionTokens, TooLongTokensAndStrayWords) {
  const std::string t127(127, 't');
  const std::string k127(127, 'k');
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string out;
    std::string err;
    std::string mapDependencies;  // the map's dependency line; "" for no map
  };
  // The message quotes the 127 characters that were kept, not the 128 or more that stood in the
  // file. The rest stays in the text: with t127 + "z b" the z is read next, as a keyword, and
  // reported as "Z".
  const std::string tooLong = "ERROR: The string \"" + t127 + "\" in the file PROG.DEF is too long.\n";
  // Two outcomes are told apart here. An unexpected word ends the run with status 30 and nothing
  // on standard output. A keyword that is too long lets the link run to its end, with banner,
  // summary and map, and gives status 33.
  const std::vector<Case> cases = {
      // The list ends at the long argument, whose rest is read as a keyword.
      {"an argument of 128 characters", "MODULE a " + t127 + "z b\n", 30, "",
       tooLong + "ERROR: Unexpected input \"Z\" was found in file PROG.DEF.\n", ""},
      // A keyword of 128 characters ends the reading like the end of the
      // text: what was read stays in force, and the counted error deletes
      // the output.
      {"a keyword of 128 characters", "MAP\nMODULE a\n" + k127 + "k\nMODULE b\n", 33,
       kBanner + Summary(1, 0),
       "ERROR: The string \"" + k127 + "\" in the file PROG.DEF is too long.\n",
       "  a                               "},
      {"a keyword of 127 characters is a word like any other", k127 + "\n", 30, "",
       "ERROR: Unexpected input \"" + std::string(127, 'K') + "\" was found in file PROG.DEF.\n", ""},
      {"a name at the first column after a list", "MODULE a\nb\n", 30, "",
       "ERROR: Unexpected input \"B\" was found in file PROG.DEF.\n", ""},
      {"a word behind a directive without arguments", "DEBUG yes\n", 30, "",
       "ERROR: Unexpected input \"YES\" was found in file PROG.DEF.\n", ""},
      {"a second name for START", "START Begin End\n", 30, "",
       "ERROR: Unexpected input \"END\" was found in file PROG.DEF.\n", ""},
      {"reading stops at the first error", "BOGUS\nOUTPUT other\n", 30, "",
       "ERROR: Unexpected input \"BOGUS\" was found in file PROG.DEF.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    ws.Write("prog.def", Def(c.text));
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.Has("PROG.VKX"));
    if (!c.mapDependencies.empty()) {
      std::string map = r.Text("PROG.MAP");
      // MODULE a stands before the bad keyword and MODULE b behind it, so the count of 1 proves
      // that reading stopped there. An entry is 34 columns wide and has no line break of its own,
      // which is why the count follows on the same line.
      EXPECT_NE(map.find("pre-loaded\n" + c.mapDependencies + "          1 module dependencies\n"),
                std::string::npos)
          << map;
    }
  }
}

TEST(DefinitionDirectives, EffectsAndDiagnostics) {
  using Check = std::function<void(const LinkRun&)>;
  // A Vkx is made from the run's files at each call, so the checks below can be built before there
  // is any run. They call it when the row's link is done.
  auto header = [](const LinkRun& r) { return Vkx(r.File("PROG.VKX")); };
  // The inner lambda has to capture by value: the Check is kept in the table long after this call
  // has returned, and a reference to f would dangle. The values add up as bits, 1 for REENTRANT, 2
  // for MULTIPLE and 4 for SYNCHRONIZE. Naming MULTIPLE twice beside the other two still gives 7,
  // so a repeated keyword must not be added again.
  auto flags = [&](uint32_t f) { return Check([=](const LinkRun& r) { EXPECT_EQ(header(r).flags(), f); }); };
  // The number is compared as an unsigned 32-bit value, so STACK -8192 is expected as 2^32 - 8192
  // = 0xFFFFE000. Other than for TYPE, trailing letters are no error: 12abc counts as 12, and abc,
  // without any digit, as 0.
  auto stack = [&](uint32_t s) {
    return Check([=](const LinkRun& r) { EXPECT_EQ(header(r).stackSize(), s); });
  };
  // Beside the text itself this checks that what follows moves with its length. For "ab" the byte
  // at 0x83 + 2 must be zero and the code image must start at 149 + 2 = 151 when there are no
  // other names. With 127, 70 and 17 characters the sum is 363, the number in the row for the
  // largest header.
  auto description = [&](const std::string& d) {
    return Check([=](const LinkRun& r) {
      Vkx v = header(r);
      EXPECT_EQ(v.description(), d);
      EXPECT_EQ(v.U8(0x83 + d.size()), 0);
      EXPECT_EQ(v.codeImageOffset(), 149 + d.size() + v.screenName().size() + v.threadName().size());
    });
  };
  auto names = [&](const std::string& screen, const std::string& thread) {
    return Check([=](const LinkRun& r) {
      Vkx v = header(r);
      EXPECT_EQ(v.screenName(), screen);
      EXPECT_EQ(v.threadName(), thread);
      EXPECT_EQ(v.longMarker(), " LONG");
    });
  };
  // A row states all three values, so it also proves that a directive leaves the other two alone:
  // START Begin after START End gives 2, 1, 0. A check value of 0 stands both for no CHECK and for
  // a CHECK whose name is no symbol.
  auto procs = [&](uint32_t start, uint32_t exit, uint32_t check) {
    return Check([=](const LinkRun& r) {
      Vkx v = header(r);
      EXPECT_EQ(v.startOffset(), start);
      EXPECT_EQ(v.exitOffset(), exit);
      EXPECT_EQ(v.checkUnloadOffset(), check);
    });
  };
  // The searched words tell the two kinds of map apart: they must be there after FULLMAP and must
  // be missing after MAP, so a map of the wrong kind fails either way. The ASSERT leaves just this
  // lambda when the file is missing, which works because the lambda returns nothing.
  auto mapFile = [](const std::string& name, bool full) {
    return Check([=](const LinkRun& r) {
      ASSERT_TRUE(r.Has(name));
      EXPECT_EQ(r.Text(name).find("(add CODE load base)") != std::string::npos, full) << r.Text(name);
    });
  };
  // Looks for the extension in the names of all the run's files, not for PROG.MAP alone, so a map
  // written under some other name, such as a cut one, fails as well.
  auto noMap = Check([](const LinkRun& r) {
    for (const auto& [name, bytes] : r.files) EXPECT_EQ(name.find(".MAP"), std::string::npos) << name;
  });

  // The three lengths meet two limits. 127 characters pass. 128 are still read whole but are too
  // many for a description, which gives one warning (w64). 200 are too many for a quoted string as
  // well, which gives two (w110, then w64). The description that remains is d127 in each case.
  const std::string d127(127, 'd'), d128(128, 'd'), d200(200, 'd');
  const std::string head = "OUTPUT prog\nINPUT procs\n";
  // Kept apart from head so that the DESCRIPTION rows can write their own in its place, and so
  // that a row about a missing OUTPUT name can leave head out and still have a description.
  const std::string desc = "DESCRIPTION \"Test module\"\n";
  const std::string file = " in the file PROG.DEF.\n";
  const std::string w64 = "WARNING: The loadable module description string in file PROG.DEF is too long.\n";
  auto w110 = [](const char* k) {
    return "WARNING: A quoted string near " + std::string(k) + " in the file PROG.DEF is too long\n";
  };
  auto e109 = [](const char* k) {
    return "ERROR: A quoted string near " + std::string(k) +
           " in the file PROG.DEF contains\n       invalid characters\n";
  };
  // The word behind "following" is not necessarily a keyword. When the name for OUTPUT has 128
  // characters, the message quotes the 127 characters kept of that name, so the row passes those.
  auto e62 = [&](const std::string& k) { return "ERROR: Missing expected input following " + k + file; };
  // The word has to be passed as it is reported. Where a keyword is due it appears in upper case
  // (Bogus becomes BOGUS), while the argument of TYPE appears as written (abc).
  auto e59 = [](const std::string& w) {
    return "ERROR: Unexpected input \"" + w + "\" was found in file PROG.DEF.\n";
  };

  struct Case {
    const char* what;
    std::string def;
    int status;
    std::string err;
    // May be null: status, messages and the absence of the output are then enough. It runs for
    // failing rows too when it is given, as with noMap for a map name that is too long.
    Check check;
  };
  // The numbers for TYPE lie around the places where a narrow conversion would go wrong.
  // 4294967299 is 2^32 + 3 and would pass for 3 if it were cut to 32 bits, so it must be refused.
  // Twenty digits with the value 3 must be accepted, so the length of the number may not be the
  // test.
  const std::vector<Case> cases = {
      // TYPE
      {"TYPE without its number", head + desc + "TYPE\n", 31, e62("TYPE"), nullptr},
      {"TYPE with its number at the next line's first column", head + desc + "TYPE\n2\n", 31,
       e62("TYPE"), nullptr},
      {"TYPE with its number on an indented next line", head + desc + "TYPE\n  2\n", 0, "",
       [](const LinkRun& r) { EXPECT_TRUE(r.Has("PROG.DSK")); }},
      {"TYPE abc", head + desc + "TYPE abc\n", 30, e59("abc"), nullptr},
      {"TYPE -1", head + desc + "TYPE -1\n", 30, e59("-1"), nullptr},
      {"TYPE 2^31", head + desc + "TYPE 2147483648\n", 30, e59("2147483648"), nullptr},
      {"TYPE 2^32", head + desc + "TYPE 4294967296\n", 30, e59("4294967296"), nullptr},
      {"TYPE 2^32 + 3", head + desc + "TYPE 4294967299\n", 30, e59("4294967299"), nullptr},
      {"TYPE of twenty digits", head + desc + "TYPE 00000000000000000003\n", 0, "",
       [](const LinkRun& r) { EXPECT_TRUE(r.Has("PROG.NAM")); }},
      // DESCRIPTION and the quoted strings
      {"DESCRIPTION", head + "DESCRIPTION \"Hello, # world\\\"\n", 0, "", description("Hello, # world\\")},
      {"DESCRIPTION on an indented next line", head + "DESCRIPTION\n\n\t \"Next\"\n", 0, "",
       description("Next")},
      {"DESCRIPTION with its string at the next line's first column", head + "DESCRIPTION\n\"Next\"\n",
       31, e62("DESCRIPTION"), nullptr},
      {"DESCRIPTION without quotes", head + "DESCRIPTION plain\n", 31, e62("DESCRIPTION"), nullptr},
      {"DESCRIPTION: a comma is not skipped", head + "DESCRIPTION ,\"x\"\n", 31, e62("DESCRIPTION"),
       nullptr},
      {"DESCRIPTION: a comment is not skipped", head + "DESCRIPTION # c\n \"x\"\n", 31,
       e62("DESCRIPTION"), nullptr},
      {"DESCRIPTION at the end of the text", head + "DESCRIPTION", 31, e62("DESCRIPTION"), nullptr},
      {"a quoted string broken by a line end", head + "DESCRIPTION \"abc\ndef\"\n", 32,
       e109("DESCRIPTION"), nullptr},
      {"a quoted string broken by the end of the text", head + "DESCRIPTION \"abc", 32,
       e109("DESCRIPTION"), nullptr},
      {"a quoted string of 128 characters broken by a line end", head + "DESCRIPTION \"" + d128 + "\n",
       32, e109("DESCRIPTION"), nullptr},
      {"description of 127 characters", head + "DESCRIPTION \"" + d127 + "\"\n", 0, "",
       description(d127)},
      {"description of 128 characters", head + "DESCRIPTION \"" + d128 + "\"\n", 0, w64,
       description(d127)},
      {"description of 200 characters", head + "DESCRIPTION \"" + d200 + "\"\n", 0,
       w110("DESCRIPTION") + w64, description(d127)},
      // The rest of a long string is skipped to the next quote, over line ends.
      {"a long string skipped over lines", head + "DESCRIPTION \"" + d200 + "\nMULTIPLE\n\" REENTRANT\n",
       0, w110("DESCRIPTION") + w64, flags(1)},
      {"a directive behind the closing quote", head + "DESCRIPTION \"d\" MULTIPLE\n", 0, "", flags(2)},
      {"a later DESCRIPTION replaces the earlier", head + "DESCRIPTION \"a longer one\"\nDESCRIPTION \"ab\"\n",
       0, "", description("ab")},
      {"an empty DESCRIPTION replaced by a later one", head + "DESCRIPTION \"\"\nDESCRIPTION \"x\"\n", 0,
       "", description("x")},
      // SCREENNAME, THREADNAME
      {"no names", head + desc, 0, "", names("", "")},
      {"names at their limits", head + desc + "SCREENNAME \"" + std::string(70, 's') +
                                    "\"\nTHREADNAME \"" + std::string(17, 't') + "\"\n",
       0, "", names(std::string(70, 's'), std::string(17, 't'))},
      {"names beyond their limits",
       head + desc + "SCREENNAME \"" + std::string(71, 's') + "\"\nTHREADNAME \"" + std::string(18, 't') +
           "\"\n",
       0,
       "WARNING: The screen name string in file PROG.DEF is too long.\n"
       "WARNING: The thread name string in file PROG.DEF is too long.\n",
       names(std::string(70, 's'), std::string(17, 't'))},
      {"a screen name of 200 characters", head + desc + "SCREENNAME \"" + d200 + "\"\n", 0,
       w110("SCREENNAME") + "WARNING: The screen name string in file PROG.DEF is too long.\n",
       names(std::string(70, 'd'), "")},
      {"THREADNAME without a string", head + desc + "THREADNAME\n", 31, e62("THREADNAME"), nullptr},
      {"SCREENNAME broken", head + desc + "SCREENNAME \"abc\n", 32, e109("SCREENNAME"), nullptr},
      {"the largest header", head + "DESCRIPTION \"" + d127 + "\"\nSCREENNAME \"" + std::string(70, 's') +
                                 "\"\nTHREADNAME \"" + std::string(17, 't') + "\"\n",
       0, "", [](const LinkRun& r) { EXPECT_EQ(Vkx(r.File("PROG.VKX")).codeImageOffset(), 363u); }},
      // OUTPUT, CUSTOM
      {"a second OUTPUT", head + desc + "OUTPUT other\n", 32,
       "ERROR: Multiple output files were specified in the file PROG.DEF.\n", nullptr},
      {"a second OUTPUT without a name", head + desc + "OUTPUT\n", 32,
       "ERROR: Multiple output files were specified in the file PROG.DEF.\n", nullptr},
      {"OUTPUT without a name", "OUTPUT\nINPUT procs\n" + desc, 31, e62("OUTPUT"), nullptr},
      {"OUTPUT with a name of 128 characters", "OUTPUT " + std::string(128, 'o') + "\n", 31,
       "ERROR: The string \"" + std::string(127, 'o') + "\" in the file PROG.DEF is too long.\n" +
           e62(std::string(127, 'o')),
       nullptr},
      {"CUSTOM", head + desc + "CUSTOM blob\n", 0, "",
       [](const LinkRun& r) {
         Vkx v(r.File("PROG.VKX"));
         // The file holds exactly these five characters. A size of 6 would mean that a terminator
         // had been taken in, and a wrong offset would show in the comparison of the text.
         EXPECT_EQ(v.customDataSize(), 5u);
         EXPECT_EQ(v.Chars(v.customDataOffset(), 5), "BLOB!");
       }},
      {"a second CUSTOM", head + desc + "CUSTOM blob\nCUSTOM blob\n", 39,
       "ERROR: Multiple custom data files were specified in the file PROG.DEF.\n", nullptr},
      {"CUSTOM without a name", head + desc + "CUSTOM\n", 31, e62("CUSTOM"), nullptr},
      {"CUSTOM gets no suffix", head + desc + "CUSTOM nosuch\n", 9,
       "FATAL: Can't open file NOSUCH (error = -1).\n", nullptr},
      // MAP, FULLMAP
      {"no map", head + desc, 0, "", noMap},
      {"MAP alone", head + desc + "MAP\n", 0, "", mapFile("PROG.MAP", false)},
      {"MAP with a name", head + desc + "MAP listing\n", 0, "", mapFile("LISTING.MAP", false)},
      {"MAP with an extension", head + desc + "MAP Listing.Txt\n", 0, "", mapFile("LISTING.TXT", false)},
      {"a later MAP alone keeps the name", head + desc + "MAP listing\nMAP\n", 0, "",
       mapFile("LISTING.MAP", false)},
      {"a later MAP with a name replaces it", head + desc + "MAP one\nMAP two\n", 0, "",
       [](const LinkRun& r) {
         // Both names are checked because a second map left under the first name would otherwise
         // go unnoticed.
         EXPECT_TRUE(r.Has("TWO.MAP"));
         EXPECT_FALSE(r.Has("ONE.MAP"));
       }},
      {"MAP followed by a keyword on the next line", head + desc + "MAP\nDEBUG\n", 0, "",
       [](const LinkRun& r) {
         // DEBUG stands at the first column, so it must not be taken as the name of the map. The
         // default map name shows the one half of that, the debug records the other: DEBUG was
         // still carried out as a directive.
         EXPECT_TRUE(r.Has("PROG.MAP"));
         EXPECT_EQ(Vkx(r.File("PROG.VKX")).debugRecordCount(), 6u);
       }},
      {"FULLMAP alone", head + desc + "FULLMAP\n", 0, "", mapFile("PROG.MAP", true)},
      {"FULLMAP with a name", head + desc + "FULLMAP full\n", 0, "", mapFile("FULL.MAP", true)},
      {"MAP with a name of 128 characters", head + desc + "MAP " + std::string(128, 'm') + "\n", 30,
       "ERROR: The string \"" + std::string(127, 'm') + "\" in the file PROG.DEF is too long.\n" +
           e59("M"),
       noMap},
      // DEBUG
      {"no DEBUG", head + desc, 0, "",
       [](const LinkRun& r) { EXPECT_EQ(Vkx(r.File("PROG.VKX")).debugRecordCount(), 0u); }},
      {"DEBUG", head + desc + "debug\n", 0, "",
       [](const LinkRun& r) { EXPECT_EQ(Vkx(r.File("PROG.VKX")).debugRecordCount(), 6u); }},
      // START, EXIT, CHECK
      {"the defaults", head + desc, 0, "", procs(0, 1, 0)},
      {"START, EXIT and CHECK", head + desc + "START Begin\nEXIT End\nCHECK Check\n", 0, "", procs(2, 3, 6)},
      {"a name of 38 characters", head + desc + "START " + kLong38 + "\nCHECK " + kLong38 + "\n", 0, "",
       procs(5, 1, 5)},
      {"a START name of 39 characters", head + desc + "START " + kLong39 + "\n", 32,
       "ERROR: The procedure name \"" + kLong39 + "\" in the file PROG.DEF is too long.\n", nullptr},
      {"an EXIT name of 39 characters", head + desc + "EXIT " + kLong39 + "\n", 32,
       "ERROR: The procedure name \"" + kLong39 + "\" in the file PROG.DEF is too long.\n", nullptr},
      {"a CHECK name of 39 characters", head + desc + "CHECK " + kLong39 + "\n", 32,
       "ERROR: The procedure name \"" + kLong39 + "\" in the file PROG.DEF is too long.\n", nullptr},
      {"START without a name", head + desc + "START\n", 31, e62("START"), nullptr},
      {"EXIT without a name", head + desc + "EXIT\n", 31, e62("EXIT"), nullptr},
      {"CHECK without a name", head + desc + "CHECK\n", 31, e62("CHECK"), nullptr},
      {"names keep their case", head + desc + "START begin\n", 38,
       "FATAL: The start procedure begin is unresolved.\n", nullptr},
      {"a later START replaces the earlier", head + desc + "START End\nSTART Begin\n", 0, "",
       procs(2, 1, 0)},
      {"a CHECK that names no symbol", head + desc + "CHECK Nothing\n", 0, "", procs(0, 1, 0)},
      // Flags
      {"no flags", head + desc, 0, "", flags(0)},
      {"REENTRANT", head + desc + "REENTRANT\n", 0, "", flags(1)},
      {"MULTIPLE", head + desc + "MULTIPLE\n", 0, "", flags(2)},
      {"SYNCHRONIZE", head + desc + "SYNCHRONIZE\n", 0, "", flags(4)},
      {"REENTRANT and SYNCHRONIZE", head + desc + "REENTRANT\nsynchronize\n", 0, "", flags(5)},
      {"all three on one line, repeated", head + desc + "MULTIPLE REENTRANT SYNCHRONIZE MULTIPLE\n", 0, "",
       flags(7)},
      // STACK, STACKSIZE
      {"the default stack", head + desc, 0, "", stack(8192)},
      {"STACK 16384", head + desc + "STACK 16384\n", 0, "", stack(16384)},
      {"STACK 100000", head + desc + "STACK 100000\n", 0, "", stack(100000)},
      {"STACKSIZE", head + desc + "STACKSIZE 4096\n", 0, "", stack(4096)},
      {"STACK on an indented next line", head + desc + "STACK\n\t300\n", 0, "", stack(300)},
      {"STACK -1", head + desc + "STACK -1\n", 0, "", stack(0xFFFFFFFFu)},
      {"STACK -8192", head + desc + "STACK -8192\n", 0, "", stack(0xFFFFE000u)},
      {"STACK +12", head + desc + "STACK +12\n", 0, "", stack(12)},
      {"STACK 12abc", head + desc + "STACK 12abc\n", 0, "", stack(12)},
      {"STACK abc", head + desc + "STACK abc\n", 0, "", stack(0)},
      {"STACK -x", head + desc + "STACK -x\n", 0, "", stack(0)},
      {"a later STACK replaces the earlier", head + desc + "STACK 1\nSTACKSIZE 2\n", 0, "", stack(2)},
      {"STACK without its number", head + desc + "STACK\n", 31, e62("STACK"), nullptr},
      {"STACKSIZE without its number", head + desc + "STACKSIZE\nDEBUG\n", 31, e62("STACKSIZE"), nullptr},
      // Anything else
      {"an unknown word", head + desc + "BOGUS\n", 30, e59("BOGUS"), nullptr},
      {"an unknown word is reported upper-cased", head + desc + "Bogus\n", 30, e59("BOGUS"), nullptr},
      {"a keyword's prefix", head + desc + "STACKS 1\n", 30, e59("STACKS"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("procs.obj", ProcsModule());
    ws.Write("blob", std::string("BLOB!"));
    ws.Write("prog.def", c.def);
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    size_t warnings = 0;
    // Counts in the expected text, which is enough since the real one has just been compared with
    // it. The 200-character description has w110 and w64, so the loop gives 2 and the output must
    // end with Summary(0, 2).
    for (size_t at = c.err.find("WARNING: "); at != std::string::npos; at = c.err.find("WARNING: ", at + 1))
      ++warnings;
    // A successful row is not asked for PROG.VKX here, because the rows with TYPE 2 and TYPE 3
    // look for PROG.DSK and PROG.NAM instead. Without warnings there must be no summary at all,
    // not one with zeros.
    if (c.status == 0) {
      if (warnings) EXPECT_TRUE(r.out.ends_with(Summary(0, static_cast<int>(warnings)))) << r.out;
      else EXPECT_EQ(r.out.find("Error(s)"), std::string::npos) << r.out;
    } else {
      // Errors in the definition file stop the run before the banner.
      const bool inDefinition = c.status >= 30 && c.status <= 39 && c.status != 37 && c.status != 38;
      // Works in both directions: START begin (38) and CUSTOM nosuch (9) must have printed
      // something, the other failing rows nothing. Status 33 would fall under inDefinition as
      // well, although the tests for tokens and list files expect a banner with it, so a row with
      // 33 does not fit into this table.
      EXPECT_EQ(r.out.empty(), inDefinition) << r.out;
      EXPECT_FALSE(r.Has("PROG.VKX"));
    }
    if (c.check) c.check(r);
  }
}

// INPUT names in the order the map lists the modules, with list files
// expanded where they are named.
TEST(DefinitionLists, InputOrderWithListFiles) {
  struct Case {
    const char* what;
    std::string input;                              // the INPUT line's arguments
    std::vector<std::pair<std::string, std::string>> lists;  // list files: name, text
    std::vector<std::string> modules;               // as the map shows them
  };
  // The name in parentheses is the one given to the module when it was built, so a row proves that
  // the right file was opened and not just that its name was listed. It also keeps apart C.OBJ and
  // the file C. with its empty extension, as the rows name one or the other.
  const std::vector<Case> cases = {
      {"names, extensions and an empty extension", "main a b.lib c.", {},
       {"MAIN.OBJ(main.asm)", "A.OBJ(a.asm)", "B.LIB(b.asm)", "C.(c.asm)"}},
      {"a list file where it is named", "a @mods.lst c", {{"mods.lst", "m1 m2\n"}},
       {"A.OBJ(a.asm)", "M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)", "C.OBJ(c.asm)"}},
      {"one name per line: only the first line counts", "a @mods.lst", {{"mods.lst", "m1\nm2\nm3\n"}},
       {"A.OBJ(a.asm)", "M1.OBJ(m1.asm)"}},
      {"indented lines continue the list", "@mods.lst", {{"mods.lst", "m1\n m2\n\n# note\n\tm3\nm4\n"}},
       {"M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)", "M3.OBJ(m3.asm)"}},
      {"a first line that is empty yields nothing", "a @mods.lst", {{"mods.lst", "\nm1 m2\n"}},
       {"A.OBJ(a.asm)"}},
      {"a first line that is a comment yields nothing", "a @mods.lst", {{"mods.lst", "# mods\nm1\n"}},
       {"A.OBJ(a.asm)"}},
      {"unless the next line is indented", "a @mods.lst", {{"mods.lst", "# mods\n\n m1, m2\n"}},
       {"A.OBJ(a.asm)", "M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)"}},
      {"carriage returns and Ctrl-Z in a list file", "@mods.lst c", {{"mods.lst", "m1\r\n m2\x1A m3\r\n"}},
       {"M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)", "C.OBJ(c.asm)"}},
      {"nesting", "a @outer.lst c",
       {{"outer.lst", "m1 @inner.lst\n m3\n"}, {"inner.lst", "m2\n"}},
       {"A.OBJ(a.asm)", "M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)", "M3.OBJ(m3.asm)", "C.OBJ(c.asm)"}},
      {"a list file named twice is read twice", "@mods.lst @mods.lst", {{"mods.lst", "m1\n"}},
       {"M1.OBJ(m1.asm)", "M1.OBJ(m1.asm)"}},
      {"a list file in a folder, its name used as written", "@Lists\\Mods.LST",
       {{"lists/mods.lst", "m1 m2\n"}}, {"M1.OBJ(m1.asm)", "M2.OBJ(m2.asm)"}},
      {"an empty list file", "a @empty.lst c", {{"empty.lst", ""}}, {"A.OBJ(a.asm)", "C.OBJ(c.asm)"}},
      {"a list file's last component in the current folder", "@nowhere/mods.lst", {{"mods.lst", "m1\n"}},
       {"M1.OBJ(m1.asm)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    // m4 exists although no row expects it. In the row where it stands at the first column of the
    // list file, reading it by mistake then shows up as one module too many in the map, not as a
    // file that cannot be opened.
    for (const char* n : {"a", "c", "m1", "m2", "m3", "m4"})
      ws.Write(std::string(n) + ".obj", DataModule(std::string(n) + ".asm"));
    ws.Write("b.lib", DataModule("b.asm"));
    ws.Write("c.", DataModule("c.asm"));
    for (const auto& [name, text] : c.lists) ws.Write(name, text);
    // main comes first unless the row names it.
    std::string input = c.input.rfind("main", 0) == 0 ? c.input : "main " + c.input;
    // MAP is needed because the order of the modules is read from the map.
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"d\"\nMAP\nINPUT " + input + "\n");
    LinkRun r = ws.Run("prog");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = c.modules;
    // Mirrors the "main" put in front of the row's input above. rfind with position 0 tests for a
    // prefix: the row "main a b.lib c." lists MAIN.OBJ itself and gets nothing added, while "a
    // @mods.lst c" does.
    if (c.input.rfind("main", 0) != 0) expected.insert(expected.begin(), "MAIN.OBJ(main.asm)");
    EXPECT_EQ(MapModules(r.Text("PROG.MAP")), expected);
  }
}

TEST(DefinitionLists, ListFilesAreFoundAlongTheSearchPath) {
  Workspace ws;
  ws.Write("main.obj", StartStopModule());
  ws.Write("objs/m1.obj", DataModule("m1.asm"));
  ws.Write("lists/mods.lst", "m1\n");
  ws.Write("prog.def", Def("MAP\n", "main @mods.lst"));
  // One search path serves both kinds of file: mods.lst is found in its second folder, and the
  // module m1 named in that list in its third. The first folder does not exist and must simply be
  // passed over.
  LinkRun r = ws.Run({"prog"}, {{"OBJ386", "nothere;lists;objs"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(MapModules(r.Text("PROG.MAP")),
            (std::vector<std::string>{"MAIN.OBJ(main.asm)", "M1.OBJ(m1.asm)"}));

  // Without the search path the list file is not found.
  LinkRun bare = ws.Run("prog");
  // The run stops while the definition is still being read, hence no banner. The list file keeps
  // its spelling in the message, while a missing module is reported in upper case and with its
  // suffix (ABSENT.OBJ).
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "FATAL: Can't open file mods.lst (error = -1).\n");
  EXPECT_EQ(bare.out, "");
}

TEST(DefinitionLists, FailuresInListFiles) {
  const std::string n127(127, 'n');
  // In both chains each list file names the next one. chain32 ends with l32.lst naming main; in
  // chain33 l32.lst names l33.lst instead, one level more than is allowed.
  std::vector<std::pair<std::string, std::string>> chain32, chain33;
  for (int i = 1; i <= 33; ++i) {
    std::string text = i == 33 ? "main\n" : "@l" + std::to_string(i + 1) + ".lst\n";
    if (i <= 32) chain33.push_back({"l" + std::to_string(i) + ".lst", text});
    chain32.push_back({"l" + std::to_string(i) + ".lst", i == 32 ? "main\n" : text});
  }
  // Added after the loop, which gives chain33 just its 32 linking files. Since this last file is a
  // proper list, the depth is the one thing wrong with the chain, and the link would succeed if
  // the limit were higher.
  chain33.push_back({"l33.lst", "main\n"});
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::pair<std::string, std::string>> lists;
    int status;
    std::string out;
    std::string err;
  };
  // The nesting message names the refused file first and then the file that names it. In the cycle
  // of two, a.lst is level 1 and b.lst level 2, so the even level 32 is b.lst, and the refused
  // 33rd is a.lst. A missing list file gives status 1 without a banner, a missing module status 9
  // after it.
  const std::vector<Case> cases = {
      {"a missing list file", "main @NoList.lst", {}, 1, "",
       "FATAL: Can't open file NoList.lst (error = -1).\n"},
      {"a folder is no list file", "main @dir", {{"dir/x", ""}}, 1, "",
       "FATAL: Can't open file dir (error = -1).\n"},
      {"32 levels of list files", "@l1.lst", chain32, 0, kBanner, ""},
      {"33 levels of list files", "@l1.lst", chain33, 34, "",
       "FATAL: List files are nested too deeply at l33.lst in the file l32.lst.\n"},
      {"a list file naming itself", "main @self.lst", {{"self.lst", "@self.lst\n"}}, 34, "",
       "FATAL: List files are nested too deeply at self.lst in the file self.lst.\n"},
      {"a cycle of two", "main @a.lst", {{"a.lst", "@b.lst\n"}, {"b.lst", "@a.lst\n"}}, 34, "",
       "FATAL: List files are nested too deeply at a.lst in the file b.lst.\n"},
      // The long name ends the list file's list; the definition goes on, and
      // the counted error deletes the output at the end.
      {"a name of 128 characters in a list file", "main @long.lst", {{"long.lst", n127 + "n other\n"}}, 33,
       kBanner + Summary(1, 0), "ERROR: The string \"" + n127 + "\" in the file long.lst is too long.\n"},
      {"an unknown module in a list file", "@mods.lst", {{"mods.lst", "main absent\n"}}, 9, kBanner,
       "FATAL: Can't open file ABSENT.OBJ (error = -1).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    for (const auto& [name, text] : c.lists) ws.Write(name, text);
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"d\"\nINPUT " + c.input + "\n");
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Holds for status 33 too: that link runs to its end and prints its summary, but the counted
    // error must still leave no output.
    EXPECT_EQ(r.Has("PROG.VKX"), c.status == 0);
  }
}

// The lists that grow at their head come out newest first: the output's
// import, export and dependent-module tables, and the map's items.
TEST(DefinitionLists, OrdersInTheOutput) {
  Omf m = Module("procs.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 32, 3, 2);
  m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"e1", 2}, {"e2", 3}, {"e3", 4}, {"e4", 5}});
  m.Extdef({"f1", "f2", "f3", "f4"}).Ledata(1, 0, Bytes(32, 0));
  // Target method 2 is an external, and its datum counts from 1, so the four fixups reach f1 to f4
  // in turn. For an import pass 2 accepts just the 4-byte location, so the fields follow each
  // other without overlap, and the last one, 28 + 4, ends exactly at the segment's 32 bytes.
  m.Fixupp({fix::Sub({.offset = 16, .targetMethod = 2, .targetDatum = 1}),
            fix::Sub({.offset = 20, .targetMethod = 2, .targetDatum = 2}),
            fix::Sub({.offset = 24, .targetMethod = 2, .targetDatum = 3}),
            fix::Sub({.offset = 28, .targetMethod = 2, .targetDatum = 4})});
  m.Modend();

  Workspace ws;
  ws.Write("procs.obj", m);
  ws.Write("imps.lst", "f2 f3\n");
  ws.Write("exps.lst", "e2\n e3\n");
  ws.Write("prog.def",
           "OUTPUT prog\nDESCRIPTION \"d\"\nINPUT procs\nMAP\n"
           "IMPORT f1 @imps.lst\nIMPORT f4 unused\n"
           "EXPORT e1 @exps.lst e4\n"
           "MODULE d1 d2\nMODULE d3\n");
  LinkRun r = ws.Run("prog");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  // The import named "unused" is missing here because nothing refers to it, while the map below
  // still lists it and counts 5. Names from a list file take their place where the file is named:
  // f1, then f2 and f3, then f4, all turned round.
  EXPECT_EQ(Imports(v), (std::vector<std::string>{"f4", "f3", "f2", "f1"}));
  EXPECT_EQ(Exports(v), (std::vector<std::string>{"e4", "e3", "e2", "e1"}));
  EXPECT_EQ(DependentModules(v), (std::vector<std::string>{"d3", "d2", "d1"}));

  const std::string map = r.Text("PROG.MAP");
  EXPECT_NE(map.find("\nImport Items\n" + Item("unused") + " (Not Referenced)\n" + Item("f4") + "\n" +
                     Item("f3") + "\n" + Item("f2") + "\n" + Item("f1") + "\n          5 import items\n"),
            std::string::npos)
      << map;
  // The addresses are the offsets from the Pubdef above, e1 at 2 up to e4 at 5, so a name printed
  // beside the address of another would be noticed as well.
  EXPECT_NE(map.find("\nExport Items\n" + Item("e4") + "  CODE 00000005\n" + Item("e3") +
                     "  CODE 00000004\n" + Item("e2") + "  CODE 00000003\n" + Item("e1") +
                     "  CODE 00000002\n          4 export items\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("pre-loaded\n" + Item("d3") + Item("d2") + Item("d1") + "          3 module dependencies\n"),
            std::string::npos)
      << map;
}

// Definition and list files of any length are read whole.
TEST(DefinitionLists, LongFilesAreReadWhole) {
  // A line has 37 characters, so the text stops at 2703 lines or 100011 bytes. It goes into the
  // definition three times, which puts more than 300000 bytes before the last directive.
  std::string comments;
  while (comments.size() < 100000) comments += "# a comment line that fills the file\n";
  std::string names;
  // The blank in front makes each line a continuation; at the first column the second name would
  // end the list.
  for (int i = 0; i < 12000; ++i) names += " imp" + std::to_string(i) + "\n";
  Workspace ws;
  ws.Write("main.obj", StartStopModule());
  ws.Write("imps.lst", "first\n" + names);
  // MODULE end stands behind the last block of comments. Finding it in the output proves that the
  // definition was read to its end, just as "last" proves that reading went on properly after the
  // long list file.
  ws.Write("prog.def", comments + Def(comments + "MAP\nIMPORT @imps.lst last\n" + comments + "MODULE end\n"));
  LinkRun r = ws.Run("prog");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DependentModules(Vkx(r.File("PROG.VKX"))), std::vector<std::string>{"end"});
  const std::string map = r.Text("PROG.MAP");
  // Checks the two ends of the list and its count instead of all the names. Being newest first, it
  // starts with last and imp11999 and ends with imp0 and first; the 12000 numbered names and these
  // two make 12002.
  EXPECT_NE(map.find("\nImport Items\n" + Item("last") + " (Not Referenced)\n" + Item("imp11999") +
                     " (Not Referenced)\n"),
            std::string::npos);
  EXPECT_NE(map.find(Item("imp0") + " (Not Referenced)\n" + Item("first") +
                     " (Not Referenced)\n          12002 import items\n"),
            std::string::npos);
}
