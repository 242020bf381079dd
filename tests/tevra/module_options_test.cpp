/*
 * Checks how a module's command line becomes a ModuleConfig, through the three outcomes of
 * ParseModuleOptions: accepted, refused or a request for help. Accepted calls are judged by the
 * configuration they fill, and refused ones mainly by their message, which starts with the
 * complaint and goes on to the usage text.
 */
#include "tevra/module_options.h"

#include <gtest/gtest.h>

namespace tevra {
namespace {

// One or two dashes are equal, and a value may follow "=" or be the next argument. Parsing stops
// at the first plain argument, so "-unknown" behind "rest" is not refused.
TEST(ModuleOptions, Forms) {
  ModuleConfig c;
  std::string msg;
  ASSERT_EQ(ParseModuleOptions({"-tevra:prefix=tevraAB", "--tevra:proto=tcp", "-tevra:unixdir", "/d", "rest",
                                "-unknown"},
                               "m", c, msg),
            OptionsResult::kOk);
  EXPECT_EQ(c.prefix, "tevraAB");
  EXPECT_EQ(c.proto, "tcp");
  EXPECT_EQ(c.unixdir, "/d");

  // A fresh object, so that values from the first call cannot pass for defaults.
  ModuleConfig d;
  ASSERT_EQ(ParseModuleOptions({}, "m", d, msg), OptionsResult::kOk);
  EXPECT_EQ(d.prefix, "tevra");
  EXPECT_EQ(d.proto, "unix");
  EXPECT_EQ(d.unixdir, "");
}

TEST(ModuleOptions, UnknownOptionGivesUsage) {
  ModuleConfig c;
  std::string msg;
  EXPECT_EQ(ParseModuleOptions({"-tevra:port=1"}, "prog", c, msg), OptionsResult::kBad);
  EXPECT_NE(msg.find("flag provided but not defined: -tevra:port"), std::string::npos);
  EXPECT_NE(msg.find("Usage of prog:"), std::string::npos);
  EXPECT_NE(msg.find("Protocol to use: unix or tcp (default \"unix\")"), std::string::npos);
  EXPECT_NE(msg.find("Alternative directory for unix socket"), std::string::npos);
  EXPECT_NE(msg.find("Prefix to output lines (default \"tevra\")"), std::string::npos);
  // The option is known, but no argument is left to be its value.
  EXPECT_EQ(ParseModuleOptions({"-tevra:proto"}, "prog", c, msg), OptionsResult::kBad);
  // Help is a result of its own, so a caller can tell it from a mistake.
  EXPECT_EQ(ParseModuleOptions({"-h"}, "prog", c, msg), OptionsResult::kHelp);
}

// A module that cannot serve what it was asked for must end rather than
// guess and then serve for ever.
TEST(ModuleOptions, UnservableValuesAreRefused) {
  // Protocol names are case-sensitive, and a valid "tcp" does not excuse a later "unix2". The
  // prefix heads each output line, so a line break in it would split one line in two, the second
  // reading like a ready announcement. Complaints about control characters leave the value out,
  // whereas the others quote it.
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-tevra:prefix=x", "-tevra:proto=bogus"}, "invalid value \"bogus\" for flag -tevra:proto"},
      {{"-tevra:proto=udp"}, "invalid value \"udp\" for flag -tevra:proto"},
      {{"-tevra:proto="}, "invalid value \"\" for flag -tevra:proto"},
      {{"-tevra:proto=TCP"}, "invalid value \"TCP\" for flag -tevra:proto"},
      {{"-tevra:proto", "tcp", "-tevra:proto=unix2"}, "invalid value \"unix2\" for flag -tevra:proto"},
      {{"-tevra:prefix="}, "invalid value \"\" for flag -tevra:prefix"},
      {{"-tevra:prefix=a\nb: ready: proto=tcp addr=x"}, "invalid value for flag -tevra:prefix"},
      {{"-tevra:prefix=tevra\r"}, "invalid value for flag -tevra:prefix"},
      {{"-tevra:prefix", "tevra\x01"}, "invalid value for flag -tevra:prefix"},
  };
  for (const Case& c : cases) {
    ModuleConfig conf;
    std::string msg;
    EXPECT_EQ(ParseModuleOptions(c.args, "prog", conf, msg), OptionsResult::kBad) << c.args.back();
    // Searching backwards from position 0 can match only at the start, so the complaint must come
    // first.
    EXPECT_EQ(msg.rfind(c.complaint, 0), 0u) << msg;
    EXPECT_NE(msg.find("Usage of prog:"), std::string::npos) << msg;
  }
  // The values the host passes are served.
  for (const std::string proto : {"unix", "tcp"}) {
    ModuleConfig conf;
    std::string msg;
    // Letters, digits, underscore and hyphen are all accepted in a prefix.
    EXPECT_EQ(ParseModuleOptions({"-tevra:prefix=tevraAb_-9", "-tevra:proto=" + proto}, "prog", conf, msg),
              OptionsResult::kOk)
        << msg;
  }
}

}  // namespace
}  // namespace tevra
