#include "tevra/module_options.h"

#include <gtest/gtest.h>

namespace tevra {
namespace {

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
  EXPECT_EQ(ParseModuleOptions({"-tevra:proto"}, "prog", c, msg), OptionsResult::kBad);
  EXPECT_EQ(ParseModuleOptions({"-h"}, "prog", c, msg), OptionsResult::kHelp);
}

}  // namespace
}  // namespace tevra
