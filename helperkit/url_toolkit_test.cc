/*
 * Runs each toolkit function over a table of inputs and expected texts, one loop per table. Inputs
 * are std::string objects held in the table, so the views that the functions return stay valid
 * while a row is checked. SCOPED_TRACE adds the row's input to a failure message, since the
 * failing line is the same for every row. The regular expression cases depend on the C library's
 * matcher, the others on the toolkit's own byte searches alone.
 */
#include "helperkit/url_toolkit.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Holds std::string rather than a C string because a row may contain a NUL: with the s suffix the
// literal keeps its full length. The file name test uses the same shape.
struct DomainCase {
  std::string url;
  std::string want;
};

TEST(GetDomain, CutPoints) {
  const DomainCase cases[] = {
      // url                            want
      {"http://h/a/b/c.jpg?x=1&y=2",    "http://h/"},
      {"http://h:81/v/f.flv?fs=9",      "http://h:81/"},
      {"http://h",                      "http://h"},
      {"http://h?x=1/y/z.jpg",          "http://h?x=1/"},
      {"http://",                       "http://"},
      {"",                              ""},
      // the first 7 bytes are never looked at
      {"http:///x",                     "http:///"},
      {"abcdefg/h/i",                   "abcdefg/"},
      {"ab/",                           "ab/"},
      {"http://h\0x/y"s,                "http://h\0x/"s},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, get_domain(c.url));
  }
}

struct PathCase {
  std::string url;
  char cut;
  std::string want;
};

TEST(GetPath, CutPoints) {
  const PathCase cases[] = {
      // url                            cut   want
      {"http://h/a/b/c.jpg?x=1&y=2",    'Y',  "a/b/c.jpg"},
      {"http://h/a/b/c.jpg?x=1&y=2",    'N',  "a/b/c.jpg?x=1&y=2"},
      {"http://h/c.jpg?x=1",            'Y',  "c.jpg"},
      {"http://h/c.jpg?x=1",            'N',  "c.jpg?x=1"},
      {"http://h/a/b/",                 'Y',  "a/b/"},
      {"http://h/",                     'Y',  ""},
      {"http://h",                      'Y',  ""},
      {"http://h",                      'N',  ""},
      {"http://h/p/q?u=/r/s",           'Y',  "p/q"},
      {"http://h/p/q?u=/r/s",           'N',  "p/q?u=/r/s"},
      {"http://h?x=1/y/z.jpg",          'Y',  "y/z.jpg"},
      {"http://h?x=1/y/z.jpg",          'N',  "y/z.jpg"},
      {"http://",                       'Y',  ""},
      {"http://",                       'N',  ""},
      // only the byte 'Y' cuts
      {"http://h/c.jpg?x=1",            'y',  "c.jpg?x=1"},
      {"http://h/c.jpg?x=1",            '\0', "c.jpg?x=1"},
      // shorter than the scheme prefix
      {"http:/",                        'Y',  ""},
  };
  for (const PathCase& c : cases) {
    // Adding a char appends that byte itself, so the row with '\0' puts a NUL into its trace text.
    SCOPED_TRACE(c.url + " " + c.cut);
    EXPECT_EQ(c.want, get_path(c.url, c.cut));
  }
}

TEST(GetFilename, LastSegment) {
  const DomainCase cases[] = {
      // url                            want
      {"http://h/a/b/c.jpg?x=1&y=2",    "c.jpg"},
      {"http://h/c.jpg",                "c.jpg"},
      {"http://h/a/b/",                 ""},
      {"http://h",                      ""},
      {"http://h/p/q?u=/r/s",           "q"},
      {"http://h/a//b/c",               "c"},
      {"http://",                       ""},
      {"http://h?x=1/y/z.jpg",          "z.jpg"},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, get_filename(c.url));
  }
}

TEST(GetFoldername, Segments) {
  struct Case {
    // The index is the folder number passed in, so slot 0 holds the answer for the invalid number
    // 0.
    std::string url;
    std::string want[5];  // n = 0 .. 4
  };
  const Case cases[] = {
      {"http://h/a/b/c.jpg?x=1", {"", "a", "b", "", ""}},
      {"http://h/a/b/",          {"", "a", "b", "", ""}},
      // empty segments keep their numbers
      {"http://h/a//b/c",        {"", "a", "", "b", ""}},
      {"http://h/p/q?u=/r/s",    {"", "p", "", "", ""}},
      {"http://h/c.jpg",         {"", "", "", "", ""}},
      {"http://",                {"", "", "", "", ""}},
      {"http://h",               {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < 5; ++n) {
      SCOPED_TRACE(c.url + " n=" + std::to_string(n));
      EXPECT_EQ(c.want[n], get_foldername(c.url, n));
    }
  }
  // Each folder is named after its own number, so the expected text is simply n in decimal. Number
  // 8 would be "f.flv", which no "/" follows.
  const std::string deep = "http://h/1/2/3/4/5/6/7/f.flv?fs=1";
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(std::to_string(n), get_foldername(deep, n));
  }
  EXPECT_EQ("", get_foldername(deep, 8));
  EXPECT_EQ("", get_foldername(deep, -1));
  EXPECT_EQ("", get_foldername(deep, INT32_MIN));
  // The path has seven slashes, so the walk gives up at its eighth step instead of counting up to
  // n.
  EXPECT_EQ("", get_foldername(deep, INT32_MAX));
}

struct VarCase {
  std::string url;
  std::string name;
  std::string want;
};

TEST(GetVar, LastPieceWins) {
  const VarCase cases[] = {
      // url                            name    want
      {"http://h/v?id=1&fmt=5",         "id",   "1"},
      {"http://h/v?id=1&fmt=5",         "fmt",  "5"},
      {"http://h/v?id=1&fmt=5",         "itag", ""},
      {"http://h/v?id=1&id=2",          "id",   "2"},
      // a piece without "=" is its own value
      {"http://h/v?a=1&id&b=2",         "id",   "id"},
      {"http://h/v?id=&b=2",            "id",   ""},
      // only the first "=" separates; "?" and "#" are ordinary bytes
      {"http://h/v?q=a?b&id=3",         "q",    "a?b"},
      {"http://h/v?x=a=b",              "x",    "a=b"},
      {"http://h/v?a=1#id=2",           "a",    "1#id=2"},
      // names match exactly, with case
      {"http://h/v?ID=1",               "id",   ""},
      {"http://h/v?aid=1",              "id",   ""},
      // nothing is decoded
      {"http://h/v?id=1%262",           "id",   "1%262"},
      // empty pieces are skipped
      {"http://h/v?a=1&&b=2",           "a",    "1"},
      {"http://h/v?a=1&",               "a",    "1"},
      {"http://h/v",                    "id",   ""},
      {"http://h/v?",                   "id",   ""},
      // the first "?" of the whole URL starts the query
      {"http://h?id=7/v?id=8",          "id",   "7/v?id=8"},
      {"http://h?x=1/y/z.jpg",          "x",    "1/y/z.jpg"},
      {"",                              "id",   ""},
      {"http://h/v?id=a\0b"s,           "id",   "a\0b"s},
  };
  for (const VarCase& c : cases) {
    SCOPED_TRACE(c.url + " " + c.name);
    EXPECT_EQ(c.want, get_var(c.url, c.name));
  }
  // Several names in one pass give what get_var gives for each, also for a
  // name asked twice and for the empty name.
  const std::string_view names[] = {"id", "fmt", "itag", "q", "x", "a", "b", "ID", "id", ""};
  // "id" stands in the list twice, and both slots must be filled from the same piece, so the
  // lookup may not stop at the first name that matches.
  for (const VarCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string_view values[std::size(names)];
    get_vars(c.url, names, values);
    for (std::size_t i = 0; i < std::size(names); ++i) {
      // get_var is itself get_vars with a single name, so this shows only that names asked
      // together don't disturb each other. The literal expectations in the loop above pin the
      // values themselves.
      EXPECT_EQ(get_var(c.url, names[i]), values[i]) << names[i];
      // A value that isn't empty must lie inside the bytes of the URL, which a copy would not.
      // Empty values are exempt because an absent parameter leaves a default view, whose data
      // pointer is null.
      EXPECT_TRUE(values[i].empty() || (values[i].data() >= c.url.data() &&
                                        values[i].data() + values[i].size() <= c.url.data() + c.url.size()));
    }
  }
}

struct MatchCase {
  std::string pattern;
  std::string subject;
  int want;
};

// "(|.)" allows at most one byte between "i" and the dot, so "i1." matches and "i12." does not.
// "a{2,1}" fails to compile because its lower bound exceeds its upper one.
TEST(RegexMatch, GlibcExtendedDialect) {
  const MatchCase cases[] = {
      // pattern                  subject                        want
      {R"(\.mp4)",                "http://h/v/clip.mp4?x=1",     1},
      {R"(\.mp4)",                "http://h/v/clip.flv",         0},
      {"^project/",               "project/a/f.zip",             1},
      {"^project/",               "files/project/a",             0},
      // does not compile: no match, nothing reported
      {"(",                       "anything",                    0},
      {"a{2,1}",                  "aa",                          0},
      // an empty alternative is accepted
      {R"(^http://i(|.)\.)",      "http://i.ytimg.com/",         1},
      {R"(^http://i(|.)\.)",      "http://i1.ytimg.com/",        1},
      {R"(^http://i(|.)\.)",      "http://i12.ytimg.com/",       0},
      {"a{4}b",                   "xaaaab",                      1},
      {"[0-9]{0,3}x",             "x",                           1},
      // case counts
      {"youtube",                 "YOUTUBE",                     0},
      // a NUL ends the subject
      {"b",                       "a\0b"s,                       0},
      // "." never matches a newline; anchors also match at one
      {"a.b",                     "a\nb",                        0},
      {"^b",                      "a\nb",                        1},
      {"a$",                      "a\nb",                        1},
      {"",                        "",                            1},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.subject);
    EXPECT_EQ(c.want, regexMatch(c.pattern, c.subject));
  }
}

}  // namespace
