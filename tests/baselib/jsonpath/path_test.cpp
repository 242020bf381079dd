// Counts, gathering, queries and value sequences.
#include <gtest/gtest.h>

#include "baselib/jsonpath/jsonpath.h"

namespace baselib::jsonpath {
namespace {

// raw is compared with Result.Raw, the value as it is written rather than decoded, so strings keep
// their quotes. TypeNull with an empty raw means that nothing was found.
struct Case {
  const char* text;
  const char* path;
  Type type;
  const char* raw;
};

// Takes a pointer range so that tables of different lengths can share it. The trace names text and
// path, since a failure here would otherwise only point at this loop.
void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->text) + " @ " + c->path);
    Result r = Get(c->text, c->path);
    EXPECT_EQ(r.Type, c->type);
    EXPECT_EQ(r.Raw, c->raw);
  }
}

constexpr const char* kAB = R"({"a":[{"b":1},{"b":2}]})";

TEST(ArrayPath, CountsElementsAndGathers) {
  // A trailing # counts, while # followed by more path gathers. Elements without the key are left
  // out, and so is a string that merely contains JSON: of the five mixed elements only 1 and [3]
  // are gathered.
  const Case cases[] = {
      {kAB, "a.#", TypeNumber, "2"},
      {kAB, "a.#.b", TypeJSON, "[1,2]"},
      {kAB, "a.1.b", TypeNumber, "2"},
      {kAB, "a.2.b", TypeNull, ""},
      {kAB, "a.-1", TypeNull, ""},
      {kAB, "a.", TypeJSON, R"([{"b":1},{"b":2}])"},
      {kAB, "a.#x", TypeNull, ""},
      {kAB, "a.x#", TypeNull, ""},
      {kAB, "a.99999999999999999999999", TypeNull, ""},
      {R"({"a":[]})", "a.#", TypeNumber, "0"},
      {R"({"a":[]})", "a.#.b", TypeJSON, "[]"},
      {R"({"a":[{"b":1},5,"{\"b\":9}",{"c":1},{"b":[3]}]})", "a.#.b", TypeJSON, "[1,[3]]"},
      // Only the inner array's elements are gathered, each once.
      {R"([[{"b":1},{"b":2}],{"b":3}])", "0.#.b", TypeJSON, "[1,2]"},
      {R"([[{"b":1},{"b":2}],{"b":3}])", "#.#.b", TypeJSON, "[[1,2]]"},
      {R"({"a":[1,2,3)", "a.#", TypeNumber, "3"},  // the end of the text closes the array
      {R"({"a":[1,"x]",3]})", "a.#", TypeNumber, "3"},
  };
  Check(std::begin(cases), std::end(cases));
  EXPECT_EQ(Get(kAB, "a.#").Num, 2);
  EXPECT_EQ(Get(kAB, "a.#").String(), "2");
  // The count is computed, not cut out of the text, so it has no offset to report.
  EXPECT_EQ(Get(kAB, "a.#").Index, 0);
}

TEST(ArrayPath, Queries) {
  // The third name decodes to two quote characters and its age is a string, to set text against
  // number comparisons. The last element, [1], has no members, so no query may select it.
  const char* people = R"({"p":[{"n":"ann","age":30,"ok":true},{"n":"bob","age":25,"ok":false},)"
                       R"({"n":"\"\"","age":"x"},{"n":"a.b","age":40},[1]]})";
  // #[...] yields the first match and #[...]# all of them. If nothing matches, even the second
  // form is null; "[]" appears when elements match but none has the key that follows, as in
  // a.#[b>0]#.c. For booleans, >= zzz selects the true record and <= zzz the false one, although
  // zzz is neither.
  const Case cases[] = {
      {kAB, "a.#[b>1].b", TypeNumber, "2"},
      {kAB, "a.#[b>0]#.b", TypeJSON, "[1,2]"},
      {kAB, "a.#[b>5]", TypeNull, ""},
      {kAB, "a.#[b>5]#", TypeNull, ""},
      {kAB, "a.#[b==2]", TypeJSON, R"({"b":2})"},
      {kAB, "a.#[b=2]", TypeJSON, R"({"b":2})"},
      {kAB, "a.#[ b != 1 ].b", TypeNumber, "2"},
      {kAB, "a.#[b<=1]#", TypeJSON, R"([{"b":1}])"},
      {kAB, "a.#[b]", TypeNull, ""},     // no operator: nothing satisfies it
      {kAB, "a.#[b]#", TypeNull, ""},
      {kAB, "a.#[b!1]", TypeNull, ""},   // "!" alone
      {kAB, "a.#[b%1]", TypeNull, ""},   // "%" never holds for numbers
      {kAB, "a.#[b>=2", TypeJSON, R"({"b":2})"},  // the end of the path closes a query
      {kAB, "a.#[b=1]x", TypeNull, ""},
      {kAB, "a.#[b>0]#.c", TypeJSON, "[]"},
      {people, "p.#[n=bob].age", TypeNumber, "25"},
      {people, R"(p.#[n="bob"].age)", TypeNumber, "25"},
      {people, "p.#[n<b].n", TypeString, R"("ann")"},
      {people, "p.#[n>=b].n", TypeString, R"("bob")"},
      {people, "p.#[n%b*].n", TypeString, R"("bob")"},
      {people, "p.#[n%*].n", TypeString, R"("ann")"},
      {people, "p.#[n%?o?]#.age", TypeJSON, "[25]"},
      {people, R"(p.#[n=""].age)", TypeString, R"("x")"},   // two quotes only match two quotes
      {people, R"(p.#[n="a.b"].age)", TypeNumber, "40"},    // dots inside the query do not cut it
      {people, R"(p.#[n="x]y"].age)", TypeNull, ""},        // "]" inside quotes does not close it
      {people, "p.#[age>26]#.n", TypeJSON, R"(["ann","\"\"","a.b"])"},  // "x" > "26" as texts
      {people, "p.#[age=x].n", TypeString, R"("\"\"")"},
      {people, "p.#[ok=true].n", TypeString, R"("ann")"},
      {people, "p.#[ok=false].n", TypeString, R"("bob")"},
      {people, "p.#[ok!=true].n", TypeString, R"("bob")"},
      {people, "p.#[ok>false].n", TypeString, R"("ann")"},
      {people, "p.#[ok<true].n", TypeString, R"("bob")"},
      {people, "p.#[ok>=zzz]#.n", TypeJSON, R"(["ann"])"},
      {people, "p.#[ok<=zzz]#.n", TypeJSON, R"(["bob"])"},
      {people, "p.#[ok<x].n", TypeNull, ""},
      {people, "p.#[missing=1]", TypeNull, ""},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(ObjectPath, Patterns) {
  const char* text = R"({"name":1,"nick":2,"é":3,"éa":4,"x":{"y":5}})";
  // The first matching key in text order wins, so n* finds name before nick. The match must also
  // be able to take the rest of the path: *.y passes over name, whose value is 1, and reaches x. ?
  // stands for a whole character, so the two-byte é matches it. An escaped star is literal, and no
  // key is called n*.
  const Case cases[] = {
      {text, "n*", TypeNumber, "1"},
      {text, "ni?k", TypeNumber, "2"},
      {text, "*k", TypeNumber, "2"},
      {text, "*", TypeNumber, "1"},
      {text, "é?", TypeNumber, "4"},
      {text, "?", TypeNumber, "3"},
      {text, "*.y", TypeNumber, "5"},
      {text, R"(n\*)", TypeNull, ""},
  };
  Check(std::begin(cases), std::end(cases));
}

// A leading .. treats the values of the text as the elements of one array, so counting, indexing,
// gathering and queries work on it unchanged. The third line has no "a" and is skipped, which
// leaves [1,2]. An empty text counts as 0 rather than null.
TEST(Sequence, DoubleDotReadsValuesOneAfterAnother) {
  const char* lines = "{\"a\":1}\n{\"a\":2}\n{\"b\":3}\n";
  const Case cases[] = {
      {lines, "..#", TypeNumber, "3"},
      {lines, "..1.a", TypeNumber, "2"},
      {lines, "..#.a", TypeJSON, "[1,2]"},
      {lines, "..#[a>1].a", TypeNumber, "2"},
      {"", "..#", TypeNumber, "0"},
  };
  Check(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace baselib::jsonpath
