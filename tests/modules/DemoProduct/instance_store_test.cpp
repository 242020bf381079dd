// The demo module's instance store: what it keeps, what it refuses, damaged
// files, the older single-file form, and many writers at once.
#include "modules/DemoProduct/instance_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using demo::Instance;
using demo::InstanceStore;

class DemoInstanceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(zdtest::WorkDir()) / "store";
    fs::remove_all(dir_);
  }

  void Write(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary | std::ios::trunc) << text;
  }

  std::string Text(const fs::path& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  long long Create(InstanceStore& store, const Instance& inst = {{"status", "ordered"}}) {
    long long id = 0;
    EXPECT_EQ(store.Create(inst, id), "");
    return id;
  }

  fs::path dir_;
};

bool SetStatus(Instance& inst) {
  inst["status"] = "active";
  return true;
}

// Member texts come back as they went in, whatever bytes they hold.
TEST_F(DemoInstanceStore, KeepsEveryTextAndAnswersEachAction) {
  InstanceStore store(dir_);
  const std::string texts[] = {"",
                               "../../etc/passwd",
                               std::string("nul\0inside", 10),
                               "\"quoted\" \\ back",
                               "演示 服务",
                               std::string(200000, 'y'),
                               "<script>alert(1)</script>"};
  std::vector<long long> ids;
  for (const std::string& text : texts) ids.push_back(Create(store, {{"name", text}, {"..", text}}));
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7}));
  for (size_t i = 0; i < ids.size(); ++i) {
    auto inst = store.Find(ids[i]);
    ASSERT_TRUE(inst) << i;
    EXPECT_EQ((*inst)["name"], texts[i]) << i;
    EXPECT_EQ((*inst)[".."], texts[i]) << i;
  }
  // Bytes that are no UTF-8 are kept as replacement characters rather than
  // failing the order.
  const long long odd = Create(store, {{"name", "a\xff\xfe" "b"}});
  EXPECT_EQ((*store.Find(odd))["name"], "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");

  bool found = false;
  EXPECT_EQ(store.Update(2, SetStatus, found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ((*store.Find(2))["status"], "active");
  // A change that returns false writes nothing.
  EXPECT_EQ(store.Update(2, [](Instance& i) { return (i["status"] = "changed", false); }, found), "");
  EXPECT_EQ((*store.Find(2))["status"], "active");
  EXPECT_EQ(store.Remove(2), "");
  EXPECT_FALSE(store.Find(2));
  EXPECT_EQ(store.Remove(2), "");  // gone already counts as removed
  EXPECT_EQ(store.Update(2, SetStatus, found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(store.All().size(), ids.size());  // 8 created, one removed
  // A removed id is never handed out again, also not to a store opened anew.
  InstanceStore again(dir_);
  EXPECT_EQ(Create(again), 9);
  EXPECT_EQ(again.NextId(), 10);
}

TEST_F(DemoInstanceStore, IdsOutsideTheRangeAreNoInstance) {
  InstanceStore store(dir_);
  Create(store);
  for (long long id : {0LL, -1LL, LLONG_MIN, demo::kMaxInstanceId + 1, LLONG_MAX}) {
    bool found = true;
    EXPECT_FALSE(store.Find(id)) << id;
    EXPECT_EQ(store.Update(id, SetStatus, found), "") << id;
    EXPECT_FALSE(found) << id;
    EXPECT_EQ(store.Remove(id), "") << id;
  }
  EXPECT_EQ(store.All().size(), 1u);
}

// A damaged instance file is that instance's problem only.
TEST_F(DemoInstanceStore, ADamagedInstanceFileIsReportedAndHarmsNoOther) {
  const std::string damaged[] = {"", "{\"status\":\"ord", "[]", "\"text\"", std::string("\0\0\0", 3), "{}}"};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    fs::remove_all(dir_);
    InstanceStore store(dir_);
    Create(store);
    Create(store);
    Write("instances/1.json", text);
    EXPECT_FALSE(store.Find(1));
    bool found = false;
    EXPECT_EQ(store.Update(1, SetStatus, found), "the instance file is damaged");
    EXPECT_EQ(Text("instances/1.json"), text);  // kept for the operator to look at
    EXPECT_EQ(store.Update(2, SetStatus, found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(Create(store), 3);
    EXPECT_EQ(store.Remove(1), "");
  }
}

// The counter lost or damaged in a crash (or restored from an older copy)
// never hands out an id an instance on file has.
TEST_F(DemoInstanceStore, ADamagedOrOldCounterNeverReusesAnIdOnFile) {
  const struct {
    const char* name;
    std::string counter;
  } cases[] = {
      {"empty", ""},
      {"truncated", "0000000"},
      {"garbage", "abc\n"},
      {"no line end", "00000000000000000001"},
      {"beyond the range", "99999999999999999999\n"},
      {"behind the files", "00000000000000000002\n"},
      {"negative", "-0000000000000000001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    {
      InstanceStore store(dir_);
      for (int i = 0; i < 5; ++i) Create(store, {{"name", "kept" + std::to_string(i + 1)}});
    }
    Write("next-id", c.counter);
    InstanceStore store(dir_);
    const long long id = Create(store, {{"name", "new"}});
    EXPECT_GE(id, 6);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ((*store.Find(i))["name"], "kept" + std::to_string(i));
    EXPECT_EQ(Create(store), id + 1);
  }
  // A lost counter file as well.
  fs::remove(dir_ / "next-id");
  InstanceStore store(dir_);
  EXPECT_GE(Create(store), 7);
}

TEST_F(DemoInstanceStore, TheLastIdIsHandedOutOnceThenOrdersAreRefused) {
  Write("next-id", std::string(20 - std::to_string(demo::kMaxInstanceId).size(), '0') +
                       std::to_string(demo::kMaxInstanceId) + "\n");
  InstanceStore store(dir_);
  EXPECT_EQ(Create(store), demo::kMaxInstanceId);
  long long id = 0;
  EXPECT_EQ(store.Create({{"status", "ordered"}}, id), "the instance ids are used up");
  EXPECT_TRUE(store.Find(demo::kMaxInstanceId));
}

// A store written in the older single-file form is converted on first use:
// every instance is kept with its id, the id counter goes on where it was,
// and the old file stays beside the store.
TEST_F(DemoInstanceStore, TheOlderSingleFileIsConvertedOnce) {
  const struct {
    const char* name;
    std::string file;
    std::vector<long long> ids;  // converted
    long long next;              // the id the next order gets (0: refused)
  } cases[] = {
      {"as written", R"({"next":7,"instances":{"1":{"name":"a"},"2":{"name":"b"},"5":{"name":"e"}}})", {1, 2, 5}, 7},
      {"without next", R"({"instances":{"3":{"name":"c"}}})", {3}, 4},
      {"next behind", R"({"next":2,"instances":{"9":{"name":"i"}}})", {9}, 10},
      {"next negative", R"({"next":-5,"instances":{}})", {}, 1},
      {"next not a number", R"({"next":"x","instances":{"1":{"name":"a"}}})", {1}, 2},
      {"next huge", R"({"next":18446744073709551615,"instances":{"1":{"name":"a"}}})", {1}, 0},
      {"no instances yet", R"({"next":1})", {}, 1},
      {"ids that are no ids",
       R"({"next":3,"instances":{"..":{"name":"x"},"-1":{"name":"x"},"0":{"name":"x"},"1e3":{"name":"x"},)"
       R"("":{"name":"x"},"007":{"name":"x"},"123456789012345678":{"name":"x"},"2":"not an object",)"
       R"("1":{"name":"a"}}})",
       {1},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Write("instances.json", c.file);
    InstanceStore store(dir_);
    std::vector<long long> ids;
    for (const auto& [id, inst] : store.All()) ids.push_back(id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_FALSE(fs::exists(dir_ / "instances.json"));
    EXPECT_EQ(Text("instances.json.converted"), c.file);
    long long id = 0;
    if (c.next == 0) {
      EXPECT_EQ(store.Create({}, id), "the instance ids are used up");
    } else {
      EXPECT_EQ(store.Create({}, id), "");
      EXPECT_EQ(id, c.next);
    }
  }
}

// Members that are no texts come through as the older store read them.
TEST_F(DemoInstanceStore, ConvertedMembersKeepTheirValues) {
  Write("instances.json", R"({"next":2,"instances":{"1":{"status":"active","activations":2,"x":{"a":1},"n":null}}})");
  InstanceStore store(dir_);
  auto inst = store.Find(1);
  ASSERT_TRUE(inst);
  EXPECT_EQ(*inst, (Instance{{"status", "active"}, {"activations", "2"}, {"x", R"({"a":1})"}, {"n", "null"}}));
}

// A damaged older file is kept untouched and every action says so, as the
// older store did, rather than starting an empty store over it.
TEST_F(DemoInstanceStore, ADamagedOlderFileIsKeptAndReported) {
  for (const std::string file : {"{\"next\":3,\"instances\":{\"1\":{\"na", "[]", "{\"instances\":[1,2]}"}) {
    SCOPED_TRACE(file);
    fs::remove_all(dir_);
    Write("instances.json", file);
    InstanceStore store(dir_);
    long long id = 0;
    bool found = false;
    EXPECT_EQ(store.Create({}, id), "the instance file is damaged");
    EXPECT_EQ(store.Update(1, SetStatus, found), "the instance file is damaged");
    EXPECT_FALSE(store.Find(1));
    EXPECT_EQ(Text("instances.json"), file);
  }
}

// An older file that turns up again (a backup put back) is converted again:
// instances already in the store win, the first copy of the old file is
// kept, and nothing already stored is overwritten.
TEST_F(DemoInstanceStore, AConvertedFileThatTurnsUpAgainOverwritesNothing) {
  Write("instances.json", R"({"next":3,"instances":{"1":{"name":"a"},"2":{"name":"b"}}})");
  {
    InstanceStore store(dir_);
    bool found = false;
    EXPECT_EQ(store.Update(1, [](Instance& i) { return (i["name"] = "a2", true); }, found), "");
  }
  Write("instances.json", R"({"next":4,"instances":{"1":{"name":"old"},"3":{"name":"c"}}})");
  InstanceStore store(dir_);
  EXPECT_EQ((*store.Find(1))["name"], "a2");
  EXPECT_EQ((*store.Find(3))["name"], "c");
  EXPECT_EQ(Text("instances.json.converted"), R"({"next":3,"instances":{"1":{"name":"a"},"2":{"name":"b"}}})");
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    copies += entry.path().filename().string().starts_with("instances.json.converted");
  }
  EXPECT_EQ(copies, 2u);
  long long id = 0;
  EXPECT_EQ(store.Create({}, id), "");
  EXPECT_EQ(id, 4);
}

// Twenty writers at once, each with a store of its own as each module copy
// has: every creation gets its own id, and no change to one instance is
// lost to another made at the same time.
TEST_F(DemoInstanceStore, TwentyWritersAtOnceLoseNothing) {
  {
    InstanceStore store(dir_);
    Create(store, {{"count", "0"}});
  }
  std::vector<std::vector<long long>> ids(20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&, t] {
      InstanceStore store(dir_);
      for (int i = 0; i < 10; ++i) {
        long long id = 0;
        EXPECT_EQ(store.Create({{"by", std::to_string(t)}}, id), "");
        ids[t].push_back(id);
        bool found = false;
        EXPECT_EQ(store.Update(
                      1,
                      [](Instance& inst) {
                        inst["count"] = std::to_string(std::stoi(inst["count"]) + 1);
                        return true;
                      },
                      found),
                  "");
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<long long> distinct;
  for (const auto& mine : ids) distinct.insert(mine.begin(), mine.end());
  EXPECT_EQ(distinct.size(), 200u);
  InstanceStore store(dir_);
  EXPECT_EQ((*store.Find(1))["count"], "200");
  EXPECT_EQ(store.All().size(), 201u);
  EXPECT_EQ(store.NextId(), 202);
}

// A store whose folder cannot be used answers why on every action.
TEST_F(DemoInstanceStore, AnUnusableFolderIsAnErrorOnEveryAction) {
  Write("file", "not a folder");
  InstanceStore store(dir_ / "file");
  long long id = 0;
  bool found = false;
  EXPECT_NE(store.Create({}, id), "");
  EXPECT_NE(store.Update(1, SetStatus, found), "");
  EXPECT_NE(store.Remove(1), "");
  EXPECT_FALSE(store.Find(1));
}

}  // namespace
