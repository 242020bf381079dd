/*
 * Registers handlers in a process-wide slot, calls them through Get and clears the slot again,
 * then checks that the area slots are empty when nothing has been registered. Set replaces the
 * earlier handler, so a slot holds one at a time.
 */
#include "web/ZD/entry_points.h"

#include <gtest/gtest.h>

namespace ZD::entry {
namespace {

TEST(EntryPoints, SlotStoresReplacesAndClears) {
  EXPECT_FALSE(rService_Action.Has());
  rService_Action.Set([](Writer&, Req&, const std::string& word, const StringMap* map) {
    return word + (map ? "+map" : "");
  });
  Writer w;
  Req r;
  StringMap m;
  EXPECT_EQ(rService_Action.Get()(w, r, "renew", &m), "renew+map");
  rService_Action.Set([](Writer&, Req&, const std::string&, const StringMap*) { return std::string("second"); });
  EXPECT_EQ(rService_Action.Get()(w, r, "x", nullptr), "second");
  // Setting nullptr also returns the shared slot to its starting state for later cases.
  rService_Action.Set(nullptr);
  EXPECT_FALSE(rService_Action.Has());
  EXPECT_FALSE(static_cast<bool>(rService_Action.Get()));
}

TEST(EntryPoints, AreaSlotsStartEmpty) {
  // An area that is not built registers nothing: its callers answer as for
  // an unknown word.
  EXPECT_FALSE(rAdmin_Action.Has());
  EXPECT_FALSE(rUser_Action.Has());
  EXPECT_FALSE(rUser_Actions.Has());
  EXPECT_FALSE(rUser_Imgcode_Page.Has());
  EXPECT_FALSE(Ajax_Action.Has());
  EXPECT_FALSE(Ajax_InlineSave.Has());
}

}  // namespace
}  // namespace ZD::entry
