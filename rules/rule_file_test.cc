#include "rules/rule_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

using namespace std::string_literals;

namespace {

// A rule as "NAME EXPRESSION -> TEMPLATE", the template's groups as $N.
std::string shown(const FileRule& rule) {
  std::string text = rule.name + " " + rule.expression + " -> ";
  for (const TemplatePiece& piece : rule.pieces) {
    text += piece.text;
    if (piece.group != 0) {
      text += "{$" + std::to_string(piece.group) + "}";
    }
  }
  return text;
}

struct FormatCase {
  std::string bytes;
  std::vector<std::string> rules;   // shown()
  std::vector<std::string> errors;  // when not empty, no rules
};

void expect_parsed(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const RuleFile file = parse_rule_file("/etc/squid/r.conf", c.bytes);
    std::vector<std::string> rules;
    for (const FileRule& rule : file.rules) {
      rules.push_back(shown(rule));
      EXPECT_EQ("/etc/squid/r.conf", rule.file);
    }
    EXPECT_EQ(c.rules, rules);
    EXPECT_EQ(c.errors, file.errors);
  }
}

TEST(RuleFile, Layout) {
  // clang-format off
  expect_parsed({
      // the community database's form; unnamed rules are known by file and line
      {"^http:\\/\\/[^\\.]+\\.dl\\.sourceforge\\.net\\/(.*)\thttp://dl.sourceforge.net.squid.internal/$1\n",
       {"r.conf:1 ^http:\\/\\/[^\\.]+\\.dl\\.sourceforge\\.net\\/(.*) -> http://dl.sourceforge.net.squid.internal/{$1}"},
       {}},
      // several tabs, blanks around the columns, CR at the end, no final newline
      {"  a(b)\t\t \tk/$1  \r\n\tc(d)\t k/$1\tnamed_rule \r\nx\t \ty",
       {"r.conf:1 a(b) -> k/{$1}", "named_rule c(d) -> k/{$1}", "r.conf:3 x -> y"},
       {}},
      // blank lines and comments, also indented and with tabs in them
      {"\n \t \r\n# a comment\n  #\tcomment\twith tabs\n#\n\na\tb\n", {"r.conf:7 a -> b"}, {}},
      // a space inside the expression is part of it
      {"a b\tc\n", {"r.conf:1 a b -> c"}, {}},
      // an empty file, or only comments: no rules, no problem
      {"", {}, {}},
      {"# nothing yet\n", {}, {}},
      // names: letters, digits, _ - .
      {"a\tb\tCDN-2.video_x\n", {"CDN-2.video_x a -> b"}, {}},
  });
  // clang-format on
}

TEST(RuleFile, TemplateGroups) {
  // clang-format off
  expect_parsed({
      // $1 next to digits: group 1, then the digits, as the Perl helper reads it
      {"(a)(b)\tk/$10/$2$1x$19\n", {"r.conf:1 (a)(b) -> k/{$1}0/{$2}{$1}x{$1}9"}, {}},
      // a group may be used twice, or not at all
      {"(a)(b)(c)\t$3$3\n", {"r.conf:1 (a)(b)(c) -> {$3}{$3}"}, {}},
      // no groups, no "$": a fixed key
      {"^http:\\/\\/a\\/\thttp://fixed/\n", {"r.conf:1 ^http:\\/\\/a\\/ -> http://fixed/"}, {}},
      // named groups and (?:) count as Perl counts them
      {"(?:x)(?<n>a)(?|(b)|(c))\t$1$2\n", {"r.conf:1 (?:x)(?<n>a)(?|(b)|(c)) -> {$1}{$2}"}, {}},
      // bytes beyond ASCII are kept as they are
      {"a\tk/\xc3\xa9$\x31\n", {}, {"/etc/squid/r.conf:1: template \"k/\xc3\xa9$1\": $1 names group 1, but the regular expression has no groups"}},
  });
  // clang-format on
}

TEST(RuleFile, Refusals) {
  // clang-format off
  expect_parsed({
      {"a b c\n", {}, {"/etc/squid/r.conf:1: no tab between the regular expression and the template (columns are separated by tabs)"}},
      {" \tk\n", {}, {"/etc/squid/r.conf:1: no tab between the regular expression and the template (columns are separated by tabs)"}},
      {"x\n\tk\tn\ny z\n", {}, {"/etc/squid/r.conf:1: no tab between the regular expression and the template (columns are separated by tabs)",
                                "/etc/squid/r.conf:3: no tab between the regular expression and the template (columns are separated by tabs)"}},
      {"a \t \r\n", {}, {"/etc/squid/r.conf:1: no template after the regular expression"}},
      {" x \t\t", {}, {"/etc/squid/r.conf:1: no template after the regular expression"}},
      {"a\tb\tc\td\n", {}, {"/etc/squid/r.conf:1: more than three columns (regular expression, template, name)"}},
      // the Perl helper would leave these in the key as text
      {"(a)(b)\tk/$3\n", {}, {"/etc/squid/r.conf:1: template \"k/$3\": $3 names group 3, but the regular expression has 2 groups"}},
      {"(a)\tk/$2\n", {}, {"/etc/squid/r.conf:1: template \"k/$2\": $2 names group 2, but the regular expression has 1 group"}},
      {"a\tk/$0\n", {}, {"/etc/squid/r.conf:1: template \"k/$0\": \"$0\" is not a group: a template names groups $1 to $9 (put the whole match in a group)"}},
      {"(a)\tk/$$1\n", {}, {"/etc/squid/r.conf:1: template \"k/$$1\": \"$$\" is neither a group nor a dollar sign here (write %24 for a dollar sign)"}},
      {"(a)\tk/${1}\n", {}, {"/etc/squid/r.conf:1: template \"k/${1}\": \"${\" is not a group: write $1 to $9, without braces"}},
      {"(a)\tk/$1$\n", {}, {"/etc/squid/r.conf:1: template \"k/$1$\": \"$\" at offset 4 is not followed by a group number 1 to 9 (write %24 for a dollar sign)"}},
      {"(a)\tk/$x\n", {}, {"/etc/squid/r.conf:1: template \"k/$x\": \"$\" at offset 2 is not followed by a group number 1 to 9 (write %24 for a dollar sign)"}},
      {"(a)\tk/\\1\n", {}, {"/etc/squid/r.conf:1: template \"k/\\\\1\": \"\\\\1\" is not a group here: write $1"}},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\tk/$10\n", {}, {"/etc/squid/r.conf:1: template \"k/$10\": \"$10\" reads as group 1 followed by \"0\", but the regular expression has 10 groups; a template names groups 1 to 9 only"}},
      {"(a)\tk/$1 x\n", {}, {"/etc/squid/r.conf:1: template \"k/$1 x\": a space at offset 4 (no store ID or URL holds one)"}},
      {"(a)\tk/\x01$1\n", {}, {"/etc/squid/r.conf:1: template \"k/\\x01$1\": a control byte at offset 2 (no store ID or URL holds one)"}},
      {"(a)\tk/\0\n"s, {}, {"/etc/squid/r.conf:1: template \"k/\\x00\": a control byte at offset 2 (no store ID or URL holds one)"}},
      // what PCRE2 refuses, with its message and offset
      {"^http:\\/\\/(a\tk\n", {}, {"/etc/squid/r.conf:1: regular expression \"^http:\\\\/\\\\/(a\": missing closing parenthesis at offset 12"}},
      {"a\\\tk\n", {}, {"/etc/squid/r.conf:1: regular expression \"a\\\\\": \\ at end of pattern at offset 2"}},
      {"(a\tk/$1\n", {}, {"/etc/squid/r.conf:1: regular expression \"(a\": missing closing parenthesis at offset 2"}},
      {"a{,3}\tk\n", {}, {"/etc/squid/r.conf:1: regular expression \"a{,3}\": \"{,3}\" at offset 1 is a quantifier to Perl 5.34 and later but text to PCRE2 and older Perl; write it as {MIN,MAX} without blanks, or escape the brace"}},
      // names
      {"a\tb\tbad name\n", {}, {"/etc/squid/r.conf:1: rule name \"bad name\": use letters, digits, \"_\", \"-\" and \".\", beginning with a letter, a digit or \"_\""}},
      {"a\tb\t-x\n", {}, {"/etc/squid/r.conf:1: rule name \"-x\": use letters, digits, \"_\", \"-\" and \".\", beginning with a letter, a digit or \"_\""}},
      {"a\tb\tr.conf:1\n", {}, {"/etc/squid/r.conf:1: rule name \"r.conf:1\": use letters, digits, \"_\", \"-\" and \".\", beginning with a letter, a digit or \"_\""}},
      {"a\tb\tx\nc\td\tx\n", {}, {"/etc/squid/r.conf:2: the rule name \"x\" is already that of the rule at /etc/squid/r.conf:1"}},
      {"\xEF\xBB\xBF" "a\tb\n", {}, {"/etc/squid/r.conf:1: the file begins with a byte order mark; save it without one"}},
      // every problem of a line, and of every line
      {"(a\tk/$$ $1\n", {}, {"/etc/squid/r.conf:1: regular expression \"(a\": missing closing parenthesis at offset 2",
                              "/etc/squid/r.conf:1: template \"k/$$ $1\": \"$$\" is neither a group nor a dollar sign here (write %24 for a dollar sign)",
                              "/etc/squid/r.conf:1: template \"k/$$ $1\": a space at offset 4 (no store ID or URL holds one)"}},
  });
  // clang-format on
}

TEST(RuleFile, ProblemsOfAHugeFileAreSummedUp) {
  std::string bytes;
  for (int i = 0; i < 500; ++i) {
    bytes += "no tab here\n";
  }
  const RuleFile file = parse_rule_file("junk", bytes);
  ASSERT_EQ(101u, file.errors.size());
  EXPECT_EQ(
      "junk:100: no tab between the regular expression and the template (columns are separated by "
      "tabs)",
      file.errors[99]);
  EXPECT_EQ("junk:101: 400 more problems from this line on", file.errors[100]);
}

// A megabyte of regular expression is not written out whole.
TEST(RuleFile, MessagesQuoteLongTextsCut) {
  const std::string expression = "(" + std::string(1024 * 1024, 'a');
  const RuleFile file = parse_rule_file("r", expression + "\tk\n");
  ASSERT_EQ(1u, file.errors.size());
  EXPECT_EQ("r:1: regular expression \"(" + std::string(kMaxQuotedBytes - 1, 'a') +
                "...\" (1048577 bytes): missing closing parenthesis at offset 1048577",
            file.errors[0]);
  const RuleFile short_enough =
      parse_rule_file("r", "(" + std::string(kMaxQuotedBytes - 1, 'a') + "\tk\n");
  ASSERT_EQ(1u, short_enough.errors.size());
  EXPECT_EQ("r:1: regular expression \"(" + std::string(kMaxQuotedBytes - 1, 'a') +
                "\": missing closing parenthesis at offset 200",
            short_enough.errors[0]);
}

// What cannot be a rule file is refused after at most kMaxRuleFileBytes + 1
// bytes: a device that never ends, a huge (sparse) file, a folder.
TEST(RuleFile, ReadingIsBounded) {
  TempDir dir;
  const std::string huge = dir.path() + "/huge.rules";
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, ftruncate(fd, off_t{1} << 30));
  close(fd);
  const std::string fits = dir.write("fits.rules", std::string(kMaxRuleFileBytes, '#'));
  struct Case {
    std::string path;
    bool read;
    std::string problem;
  };
  const std::string too_large = "the file is larger than 8 MiB, more than a rule file holds";
  // What would hold the program before its first answer: a FIFO with no
  // writer, a terminal, a pipe nobody writes to.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  const std::string tail = "), which could hold the program; name a regular file";
  const std::string device = "not a regular file (a character device" + tail;
  const std::string pipe_problem = "not a regular file (a FIFO or pipe" + tail;
  // clang-format off
  for (const Case& c : std::vector<Case>{
           {"/dev/zero", false, device},
           {"/dev/ptmx", false, device},
           {"/dev/null", false, device},
           {fifo, false, pipe_problem},
           {"/proc/self/fd/" + std::to_string(pipe_ends[0]), false, pipe_problem},
           {huge, false, too_large},
           {fits, true, ""},
           {dir.path(), false, "cannot read the file: Is a directory"},
           {dir.path() + "/none", false, "cannot read the file: No such file or directory"},
       }) {
    // clang-format on
    SCOPED_TRACE(c.path);
    std::string bytes;
    std::string problem;
    EXPECT_EQ(c.read, read_rule_file(c.path, &bytes, &problem));
    EXPECT_EQ(c.problem, problem);
    EXPECT_LE(bytes.size(), kMaxRuleFileBytes + 1);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// The rules' compiled code is bounded: the line that goes past the bound is
// refused, and the file is read no further.
TEST(RuleFile, CompiledSizeIsBounded) {
  std::string bytes;
  for (int i = 0; i < 5; ++i) {
    bytes.append("(?:(?:a|b){60}){60}NK\thttp://x/\n");
  }
  const RuleFile whole = parse_rule_file("big.rules", bytes);
  EXPECT_TRUE(whole.errors.empty());
  ASSERT_EQ(5U, whole.rules.size());
  const std::size_t one = whole.rules[0].regex->memory();
  EXPECT_LT(40'000U, one);
  const RuleFile capped = parse_rule_file("big.rules", bytes + "never\n", 2 * one + one / 2);
  EXPECT_TRUE(capped.rules.empty());
  ASSERT_EQ(1U, capped.errors.size());
  EXPECT_TRUE(capped.errors[0].starts_with("big.rules:3: the rules up to this line take "))
      << capped.errors[0];
  EXPECT_TRUE(capped.errors[0].ends_with(" KiB all rule files may take; the rest was not read"))
      << capped.errors[0];
  // One rule alone: refused before the JIT is asked.
  std::string error;
  std::size_t offset = 0;
  EXPECT_EQ(nullptr, RuleRegex::compile("(?:(?:a|b){60}){60}NK", &error, &offset, 10'000));
  EXPECT_TRUE(error.starts_with("compiled, it would take ")) << error;
  EXPECT_TRUE(error.ends_with(" KiB, more than the 9 KiB a rule may take")) << error;
}

TEST(RuleFile, DefaultNames) {
  const struct {
    const char* file;
    std::size_t line;
    const char* name;
  } cases[] = {
      {"/etc/squid/storeid.rules", 12, "storeid.rules:12"},
      {"storeid.rules", 1, "storeid.rules:1"},
      {"/etc/squid/my rules \"v2\".conf", 3, "my_rules__v2_.conf:3"},
      {"/etc/squid/r%20=x;y\\z", 4, "r_20_x_y_z:4"},
      {"dir/", 5, "rules:5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, default_rule_name(c.file, c.line)) << c.file;
  }
}

TEST(RuleFile, NamesAcrossFiles) {
  const RuleFile first = parse_rule_file("/a/rules.conf", "a\tb\tcdn\nc\td\n");
  const RuleFile second = parse_rule_file("/b/rules.conf", "e\tf\tcdn\ng\th\nx\ty\n");
  ASSERT_TRUE(first.errors.empty());
  ASSERT_TRUE(second.errors.empty());
  std::vector<std::string> errors;
  check_rule_names(first.rules, second.rules, &errors);
  EXPECT_EQ(
      (std::vector<std::string>{
          "/b/rules.conf:1: the rule name \"cdn\" is already that of the rule at /a/rules.conf:1",
          "/b/rules.conf:2: the rule name \"rules.conf:2\" is already that of the rule at "
          "/a/rules.conf:2"}),
      errors);
}

}  // namespace
