/*
 * Checks how module kinds, module names and file locations map onto one another, using plain
 * function calls with no fixture or database. Kinds are looked up by word or by settings type, and
 * a name is turned into the paths its package occupies. The name rule limits what may become part
 * of a path, and a stored location has to yield such a name or an empty string.
 */
#include "web/ZD/module_package.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace ZD {
namespace {

TEST(ModulePackage, KindsAndTheirSettingsTypes) {
  // The type numbers have a gap at 2, so they cannot serve as positions in a list. Both lookups
  // must lead to the same kind.
  const std::tuple<const char*, int> kinds[] = {{"payment", 1}, {"product", 3}, {"sms", 4}, {"certification", 5}};
  ASSERT_EQ(ModuleKinds().size(), 4u);
  for (const auto& [word, type] : kinds) {
    ASSERT_TRUE(ModuleKindOfWord(word).has_value()) << word;
    EXPECT_EQ(ModuleKindOfWord(word)->settingsType, type);
    ASSERT_TRUE(ModuleKindOfType(type).has_value()) << type;
    EXPECT_EQ(ModuleKindOfType(type)->word, word);
  }
  for (int type : {-1, 0, 2, 6, 11, 12}) EXPECT_FALSE(ModuleKindOfType(type).has_value()) << type;
  // Words match by exact case, so "Payment" finds nothing although "payment" does.
  for (const char* word : {"", "jsplugin", "Payment", "modules"}) EXPECT_FALSE(ModuleKindOfWord(word).has_value()) << word;
}

TEST(ModulePackage, PathsOfOnePackage) {
  EXPECT_EQ(ModuleKindFolder("sms"), "static/modules/sms");
  EXPECT_EQ(ModulePackageFolder("payment", "Alipay"), "static/modules/payment/Alipay");
  EXPECT_EQ(ModuleProgramFiles("Alipay")[0], "bin/Alipay");
  EXPECT_EQ(ModuleProgramFiles("Alipay")[1], "bin/Alipay.exe");
  EXPECT_EQ(ModuleLocation("product", "Demo"), "/modules/product/Demo/mapi.go");
  // The folder entry ends with a slash here, unlike the result of ModulePackageFolder.
  EXPECT_EQ(ModulePackagePaths("sms", "Mod"),
            (std::vector<std::string>{"bin/Mod", "bin/Mod.exe", "static/modules/sms/Mod/"}));
}

TEST(ModulePackage, NamesThatMayBecomePaths) {
  for (const char* good : {"Alipay", "a", "Mod_2", "X9"}) EXPECT_TRUE(IsModuleName(good)) << good;
  // The length 7 is given explicitly because a plain literal would end at the NUL and test "Ali",
  // which is an acceptable name.
  const std::string withNul("Ali\0pay", 7);
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                std::string("a\\b"), std::string("a b"), std::string("a-b"), std::string("Ali.exe"),
                                withNul, std::string("名字")}) {
    EXPECT_FALSE(IsModuleName(bad)) << bad;
  }
}

TEST(ModulePackage, NameOfARecordsLocation) {
  // An empty result means that no usable name was found. Extra path levels, dot segments,
  // backslashes and a NUL all lead to it, as does a location with a host in front. A bare name
  // without a path is returned as it is.
  const std::tuple<std::string, std::string> cases[] = {
      {"/modules/payment/Alipay/mapi.go", "Alipay"},
      {"/modules/product/Demo/mapi.go", "Demo"},
      {"/modules/sms/AliyunSMS/mapi.go", "AliyunSMS"},
      {"/modules/certification/ZerdakVerifi/mapi.go", "ZerdakVerifi"},
      // The kind in the location is not checked against the record's kind.
      {"/modules/sms/Alipay/mapi.go", "Alipay"},
      {"http://other.example/modules/payment/Alipay/mapi.go", ""},
      {"https://x/", ""},
      {"", ""},
      {"/modules/payment/../mapi.go", ""},
      {"/modules/payment/../../conf/mapi.go", ""},
      {"/modules/payment/a/b/mapi.go", ""},
      {"/modules/payment/./mapi.go", ""},
      {"/modules/payment/a\\b/mapi.go", ""},
      {std::string("/modules/payment/Ali\0x/mapi.go", 30), ""},
      {"/static/js_plugin/tag/mapi.go", ""},
      {"Alipay", "Alipay"},
  };
  for (const auto& [location, want] : cases) EXPECT_EQ(ModuleNameOfLocation(location), want) << location;
}

}  // namespace
}  // namespace ZD
