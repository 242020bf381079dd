// Joining single-row inserts: runs of the same insert become multi-row
// statements within the row and byte limits; everything else passes as it is.
#include <gtest/gtest.h>

#include "baselib/mysql/row_inserts.h"

namespace baselib::mysql {
namespace {

Statement Row(const std::string& value) { return {"INSERT INTO t (a, b) VALUES (?, 0)", {value}}; }

TEST(JoinRowInserts, JoinsRunsWithinTheLimits) {
  const Statement other{"UPDATE t SET a = ?", {"x"}};
  const Statement call{"INSERT INTO t (a) VALUES (NOW())", {}};
  struct Case {
    std::vector<Statement> in;
    size_t maxBytes, maxRows;
    std::vector<std::string> sql;
    std::vector<size_t> params;
  } cases[] = {
      {{}, 100, 10, {}, {}},
      {{Row("1"), Row("2"), Row("3")}, 1000, 10, {"INSERT INTO t (a, b) VALUES (?, 0), (?, 0), (?, 0)"}, {3}},
      {{Row("1"), Row("2"), Row("3")}, 1000, 2,
       {"INSERT INTO t (a, b) VALUES (?, 0), (?, 0)", "INSERT INTO t (a, b) VALUES (?, 0)"}, {2, 1}},
      // 26 bytes a one-letter value: two fit in 60, the third opens a new one.
      {{Row("1"), Row("2"), Row("3")}, 60, 10,
       {"INSERT INTO t (a, b) VALUES (?, 0), (?, 0)", "INSERT INTO t (a, b) VALUES (?, 0)"}, {2, 1}},
      // A row above the byte limit stands alone.
      {{Row(std::string(100, 'x')), Row("1")}, 60, 10,
       {"INSERT INTO t (a, b) VALUES (?, 0)", "INSERT INTO t (a, b) VALUES (?, 0)"}, {1, 1}},
      // Another statement ends the run; order is kept.
      {{Row("1"), other, Row("2"), Row("3")}, 1000, 10,
       {"INSERT INTO t (a, b) VALUES (?, 0)", "UPDATE t SET a = ?", "INSERT INTO t (a, b) VALUES (?, 0), (?, 0)"},
       {1, 1, 2}},
      {{call, call}, 1000, 10, {call.sql, call.sql}, {0, 0}},
  };
  for (const auto& k : cases) {
    auto out = JoinRowInserts(k.in, k.maxBytes, k.maxRows);
    std::vector<std::string> sql;
    std::vector<size_t> params;
    for (const auto& s : out) {
      sql.push_back(s.sql);
      params.push_back(s.params.size());
    }
    EXPECT_EQ(sql, k.sql);
    EXPECT_EQ(params, k.params);
  }
  // Values stay in row order.
  auto out = JoinRowInserts({Row("a"), Row("b"), Row("c")}, 1000, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].params[0].text() + out[0].params[1].text() + out[0].params[2].text(), "abc");
}

}  // namespace
}  // namespace baselib::mysql
