/*
 * Turns the bytes of a rule file into compiled rules and, after a match, builds a rule's output.
 * Bytes come from read_rule_file; parse_rule_file cuts them into lines and columns, compiles the
 * expression first and then reads the template, because the template check needs the number of
 * groups. Problems of all stages end in one error list, and a file with a single error gives no
 * rules at all. expand_template later joins the stored pieces with the groups of the match that
 * the matcher holds.
 */
#include "rules/rule_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "helperkit/file_io.h"
#include "helperkit/visible_bytes.h"
#include "pattern/pcre_literals.h"
#include "pattern/pcre_syntax.h"

namespace {

// More problems than this in one file are summed up in one line.
constexpr std::size_t kMaxErrorsPerFile = 100;

// Perl's \s on a byte string, what the Perl helper trims.
bool is_blank(char c) {
  // The range from '\t' to '\r' is bytes 9 to 13: tab, LF, VT, FF and CR.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result is a view into the same bytes, not a copy. parse_rule_file relies on this when it
// subtracts the data pointers of a line and its trimmed content.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The same set is spelled out in the name check of parse_rule_file; a change here has to be made
// there too.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// `text` quoted for a message, control bytes made visible; a long text is
// cut after kMaxQuotedBytes and its length said.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  append_visible(text.substr(0, kMaxQuotedBytes), &out);
  // The cut counts raw bytes, before any are made visible. A text of 250 bytes shows its first
  // 200, then ..." (250 bytes), so the closing quote is already written on this path.
  if (text.size() > kMaxQuotedBytes) {
    out.append("...\" (").append(std::to_string(text.size())).append(" bytes)");
    return out;
  }
  out.push_back('"');
  return out;
}

// Collects the problems of one file, each as "FILE:LINE: what".
class Problems {
 public:
  // Holds a view of the file name and a pointer to the list, so both must outlive the object.
  Problems(std::string_view file, std::vector<std::string>* errors)
      : file_(file), errors_(errors) {}
  // The summary line is added only on destruction, so the object must be gone before the list is
  // used. With 130 problems the list gets 100 lines and then "30 more problems", placed at the
  // line of the 101st.
  ~Problems() {
    if (dropped_ > 0) {
      errors_->push_back(std::string(file_) + ":" + std::to_string(first_dropped_) + ": " +
                         std::to_string(dropped_) + " more problems from this line on");
    }
  }
  void add(std::size_t line, const std::string& what) {
    if (count_++ >= kMaxErrorsPerFile) {
      // Only the first dropped problem sets the line; later ones just raise the count.
      first_dropped_ = dropped_++ == 0 ? line : first_dropped_;
      return;
    }
    errors_->push_back(std::string(file_) + ":" + std::to_string(line) + ": " + what);
  }

 private:
  std::string_view file_;
  std::vector<std::string>* errors_;
  std::size_t count_ = 0;
  std::size_t dropped_ = 0;
  std::size_t first_dropped_ = 0;
};

// Reads a template into pieces; reports each problem. `groups` is the
// number of groups of the regular expression, or -1 when it did not compile.
std::vector<TemplatePiece> read_template(std::string_view text, long groups, std::size_t line,
                                         Problems* problems) {
  // Starting with one empty piece keeps pieces.back() valid throughout. Text gathers in the last
  // piece; a group closes that piece and opens a new one, so "a$1b" becomes {"a", 1} and {"b", 0}.
  std::vector<TemplatePiece> pieces(1);
  auto problem = [&](const std::string& what) {
    problems->add(line, "template " + quoted(text) + ": " + what);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      problem(std::string(c == ' ' ? "a space" : "a control byte") + " at offset " +
              std::to_string(i) + " (no store ID or URL holds one)");
      continue;
    }
    // Only a backslash before a digit is refused; any other backslash is copied as text further
    // down. The digit itself is read as plain text in the next round.
    if (c == '\\' && i + 1 < text.size() && is_digit(text[i + 1])) {
      problem(quoted(text.substr(i, 2)) + " is not a group here: write $" +
              std::string(1, text[i + 1]));
      pieces.back().text.push_back(c);
      continue;
    }
    if (c != '$') {
      pieces.back().text.push_back(c);
      continue;
    }
    // At the end of the text the zero byte stands for "nothing follows" and leads to the last
    // branch below.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next >= '1' && next <= '9') {
      const auto group = static_cast<std::uint32_t>(next - '0');
      // With groups at -1 both group checks are skipped, so an expression that did not compile
      // brings no misleading second message about its groups.
      if (groups >= 0 && group > static_cast<unsigned long>(groups)) {
        problem("$" + std::string(1, next) + " names group " + std::string(1, next) +
                ", but the regular expression has " +
                (groups == 0 ? std::string("no groups")
                             : std::to_string(groups) + (groups == 1 ? " group" : " groups")));
      } else if (groups >= 10 && i + 2 < text.size() && is_digit(text[i + 2])) {
        // With 12 groups "$10" could be meant as group 10, so it is refused; with nine or fewer it
        // can only be group 1 and then "0", and passes.
        problem(quoted(text.substr(i, 3)) + " reads as group " + std::string(1, next) +
                " followed by \"" + std::string(1, text[i + 2]) +
                "\", but the regular expression has " + std::to_string(groups) +
                " groups; a template names groups 1 to 9 only");
      }
      pieces.back().group = group;
      pieces.emplace_back();
      ++i;
      continue;
    }
    if (next == '0') {
      problem(
          "\"$0\" is not a group: a template names groups $1 to $9 (put the whole match in a "
          "group)");
    } else if (next == '$') {
      problem("\"$$\" is neither a group nor a dollar sign here (write %24 for a dollar sign)");
      pieces.back().text.push_back(c);
      // Steps over the second dollar sign, so that "$$1" is not read as a dollar sign followed by
      // group 1.
      ++i;
    } else if (next == '{') {
      problem("\"${\" is not a group: write $1 to $9, without braces");
    } else {
      problem("\"$\" at offset " + std::to_string(i) +
              " is not followed by a group number 1 to 9 (write %24 for a dollar sign)");
    }
    pieces.back().text.push_back(c);
  }
  // A template that ends in a group leaves an empty last piece, which is dropped. The size check
  // keeps at least one piece in the result.
  if (pieces.back().text.empty() && pieces.size() > 1) {
    pieces.pop_back();
  }
  return pieces;
}

// The columns of a trimmed rule line: the text before the first tab, then
// the tab-separated columns after it, each trimmed; blanks and tabs between
// columns are separators.
std::vector<std::string_view> columns_of(std::string_view line) {
  std::vector<std::string_view> columns;
  const std::size_t tab = line.find('\t');
  columns.push_back(trim(line.substr(0, tab)));
  if (tab == std::string_view::npos) {
    return columns;
  }
  // The rest begins at the tab itself, and the skipping of blanks takes it together with any tabs
  // and spaces after it. So "a", two tabs, "b" gives two columns, and an empty column never
  // arises.
  std::string_view rest = line.substr(tab);
  for (;;) {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) {
      ++start;
    }
    if (start == rest.size()) {
      break;
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find('\t');
    columns.push_back(trim(rest.substr(0, end)));
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end);
  }
  return columns;
}

}  // namespace

// A colon is not allowed in a written name, so a default name never equals one. Two files of the
// same base name in different folders can still clash, as both call their third line "x.rules:3";
// check_rule_names reports that.
std::string default_rule_name(std::string_view file, std::size_t line) {
  const std::size_t slash = file.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  std::string name;
  // A path that ends in a slash has an empty base, and "rules" takes its place.
  for (char c : base.empty() ? std::string_view("rules") : base) {
    name.push_back(is_name_byte(c) ? c : '_');
  }
  return name + ":" + std::to_string(line);
}

void check_rule_names(const std::vector<FileRule>& earlier, const std::vector<FileRule>& added,
                      std::vector<std::string>* errors) {
  // The keys are views of the names inside the two vectors, which must not change while the map is
  // in use.
  std::map<std::string_view, const FileRule*> seen;
  for (const FileRule& rule : earlier) {
    seen.emplace(rule.name, &rule);
  }
  for (const FileRule& rule : added) {
    // emplace leaves an existing entry alone, so a third rule of the same name is also reported
    // against the first one.
    const auto [it, fresh] = seen.emplace(rule.name, &rule);
    if (!fresh) {
      errors->push_back(rule.file + ":" + std::to_string(rule.line) + ": the rule name " +
                        quoted(rule.name) + " is already that of the rule at " + it->second->file +
                        ":" + std::to_string(it->second->line));
    }
  }
}

RuleFile parse_rule_file(std::string_view file, std::string_view bytes, std::size_t memory) {
  RuleFile result;
  std::size_t used = 0;
  {
    // The inner block ends the life of this object before the error list is tested below;
    // otherwise its summary line would come too late.
    Problems problems(file, &result.errors);
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      problems.add(1, "the file begins with a byte order mark; save it without one");
    }
    std::size_t line_number = 0;
    while (!bytes.empty()) {
      ++line_number;
      const std::size_t newline = bytes.find('\n');
      const std::string_view line = bytes.substr(0, newline);
      // Without a last newline the rest is taken whole. npos + 1 would wrap to 0, remove nothing
      // and keep the loop running for good.
      bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline + 1);
      const std::string_view content = trim(line);
      if (content.empty() || content.front() == '#') {
        continue;
      }
      const std::vector<std::string_view> columns = columns_of(content);
      if (columns.size() == 1) {
        // A tab after the expression with only blanks behind it: no template.
        const auto content_at = static_cast<std::size_t>(content.data() - line.data());
        // The search runs over the untrimmed line from where the content starts, so a tab trimmed
        // off its end counts and one before it does not.
        problems.add(line_number, line.find('\t', content_at) != std::string_view::npos
                                      ? "no template after the regular expression"
                                      : "no tab between the regular expression and the template "
                                        "(columns are separated by tabs)");
        continue;
      }
      if (columns.size() > 3) {
        problems.add(line_number, "more than three columns (regular expression, template, name)");
        continue;
      }
      // Compared again after the checks, to tell whether this line added a problem.
      const std::size_t before = result.errors.size();
      FileRule rule;
      rule.file = file;
      rule.line = line_number;
      rule.expression = columns[0];
      std::string message;
      std::size_t offset = 0;
      rule.regex = RuleRegex::compile(rule.expression, &message, &offset);
      long groups = -1;
      if (rule.regex == nullptr) {
        problems.add(line_number, "regular expression " + quoted(rule.expression) + ": " + message +
                                      " at offset " + std::to_string(offset));
      } else if (const std::size_t brace = find_ambiguous_brace(rule.expression);
                 brace != std::string_view::npos) {
        // For "a{,3}" the brace is at 1 and the close at 4, so the four bytes "{,3}" are quoted.
        const std::size_t close = rule.expression.find('}', brace);
        problems.add(line_number,
                     "regular expression " + quoted(rule.expression) + ": " +
                         quoted(rule.expression.substr(brace, close + 1 - brace)) + " at offset " +
                         std::to_string(brace) +
                         " is a quantifier to Perl 5.34 and later but text to PCRE2 and older "
                         "Perl; write it as {MIN,MAX} without blanks, or escape the brace");
      } else {
        groups = static_cast<long>(rule.regex->group_count());
      }
      // Read even when the expression was refused, so one run reports the problems of both
      // columns.
      rule.pieces = read_template(columns[1], groups, line_number, &problems);
      if (columns.size() == 3) {
        const std::string_view name = columns[2];
        const bool good =
            (name.front() != '-' && name.front() != '.') &&
            name.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
                std::string_view::npos;
        if (!good) {
          problems.add(line_number,
                       "rule name " + quoted(name) +
                           ": use letters, digits, \"_\", \"-\" and \".\", beginning with a "
                           "letter, a digit or \"_\"");
        }
        rule.name = name;
      } else {
        rule.name = default_rule_name(file, line_number);
      }
      // The line is left out but reading goes on, to report later problems too. Past the cap on
      // messages the count no longer grows, but then the list is not empty and the rules are
      // cleared at the end.
      if (rule.regex == nullptr || result.errors.size() != before) {
        continue;
      }
      // Added before the test, so the line that crosses the limit is itself refused, and its
      // message makes the whole file unusable.
      used += rule.regex->memory();
      if (used > memory) {
        problems.add(line_number, "the rules up to this line take " +
                                      std::to_string(used / 1024) + " KiB compiled, more than the " +
                                      std::to_string(memory / 1024) +
                                      " KiB all rule files may take; the rest was not read");
        break;
      }
      if (std::optional<std::vector<std::string>> literals = required_literals(rule.expression)) {
        rule.literals = std::move(*literals);
      }
      result.rules.push_back(std::move(rule));
    }
  }
  // Compares the rules of this file among themselves; names in other files need a call with those
  // as the earlier rules.
  check_rule_names({}, result.rules, &result.errors);
  if (!result.errors.empty()) {
    result.rules.clear();
  }
  return result;
}

bool expand_template(const FileRule& rule, const RuleMatcher& matcher, std::string_view url,
                     std::size_t limit, std::string* out) {
  // The size that the output may reach, counting what it already holds: 10 bytes present and a
  // limit of 100 give 110. The minimum keeps the sum from overflowing for a huge limit.
  const std::size_t end = out->size() + std::min(limit, out->max_size() - out->size());
  auto append = [&](std::string_view text) {
    // The output never grows past the end, so this subtraction cannot wrap, while adding the two
    // sizes could.
    if (text.size() > end - out->size()) {
      return false;
    }
    out->append(text);
    return true;
  };
  for (const TemplatePiece& piece : rule.pieces) {
    // On failure the pieces appended so far stay in the output; a caller that wants it unchanged
    // has to cut it back.
    if (!append(piece.text) || (piece.group != 0 && !append(matcher.group(url, piece.group)))) {
      return false;
    }
  }
  return true;
}

bool read_rule_file(const std::string& path, std::string* bytes, std::string* problem) {
  // Opened without waiting for a writer or a device; then only a regular
  // file is read (through /dev/fd/N, which names the open file itself).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  // Zeroed so that after a failed fstat the mode fits none of the named kinds and the message says
  // "of another kind".
  struct stat about {};
  if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    const mode_t mode = about.st_mode;
    *problem = S_ISDIR(mode) ? std::string("cannot read the file: ") + std::strerror(EISDIR)
                             : std::string("not a regular file (") +
                                   (S_ISFIFO(mode)   ? "a FIFO or pipe"
                                    : S_ISCHR(mode)  ? "a character device"
                                    : S_ISBLK(mode)  ? "a block device"
                                    : S_ISSOCK(mode) ? "a socket"
                                                     : "of another kind") +
                                   "), which could hold the program; name a regular file";
    close(fd);
    return false;
  }
  int error = 0;
  // The descriptor has to stay open until the read is over, since the path goes through it. The
  // cause of a failure is kept in its own variable, so close cannot overwrite it.
  const bool read = read_file("/dev/fd/" + std::to_string(fd), bytes, &error, kMaxRuleFileBytes);
  close(fd);
  if (read) {
    return true;
  }
  *problem = error == EFBIG
                 ? "the file is larger than " + std::to_string(kMaxRuleFileBytes / (1024 * 1024)) +
                       " MiB, more than a rule file holds"
                 : std::string("cannot read the file: ") + std::strerror(error);
  return false;
}
