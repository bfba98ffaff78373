// Administrators' rule files: rules that vandrel-storeid and brenvik-rewrite
// consult before their built-in chain (--rules FILE). The format is that of
// Squid's own file-based store-ID helper (a Perl script), so the files
// written for it, such as the community database's, are read as they are:
//
//   # comment
//   REGEX <TAB> TEMPLATE [<TAB> NAME]
//   ^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*)	http://dl.sourceforge.net.squid.internal/$1
//
// Lines end at LF. Blanks (space, tab, CR, VT, FF) at both ends of a line
// and around each column are trimmed, so CRLF files read the same. A line
// that is blank or whose first non-blank byte is "#" is skipped. Columns are
// separated by one or more tabs (blanks beside them are part of the
// separator). The third column, a name, is optional.
//
// REGEX is a Perl-compatible regular expression (rule_regex.h), matched
// anywhere in the request URL alone (never the extras Squid appends), on
// bytes, case-sensitively, as Perl's `$url =~ /REGEX/` would.
//
// TEMPLATE is the store ID (or the new URL): its bytes as written, with
// $1 .. $9 replaced by the text of that group of the match, the empty text
// for a group that did not take part. The group values are inserted as
// they are, never read again as template. A digit after $N is text:
// "$10" is group 1 then "0", as in the Perl helper. Everything else that
// the Perl helper would copy into the key as written, although its writer
// most likely meant something else, is refused when the file is loaded:
//   $N with N above the number of groups  (the Perl helper: "$N" as text)
//   $0, $$, ${...}, a "$" before anything but 1..9 or at the end
//   "\1" .. "\9"                           (sed's group syntax)
//   $N followed by a digit when the regex has ten or more groups ("$10")
//   a space or another ASCII control byte   (no key or URL holds one)
// A key needs no "$" of its own: write "%24".
//
// NAME (letters, digits, "_", "-" and ".", beginning with a letter, digit or
// "_"; unique among all the files loaded) is what `rule_=`, -d and
// --explain show. A rule without one is known as BASE:LINE, BASE being the
// file's name without its folders, with every byte other than those of a
// name made "_" (so Squid's reply parser keeps the note as it is):
//   /etc/squid/my rules.conf, line 12  ->  my_rules.conf:12
//
// A file is read up to kMaxRuleFileBytes; a longer one (a device such as
// /dev/zero, a log named by mistake) is refused whole. A message quotes at
// most kMaxQuotedBytes of a regular expression or template.
//
// Refused as well: a line without a tab after its regular expression
// (blanks and tabs before it are trimmed: " <TAB>x" is the expression "x"
// alone), a line without a template, more than three columns, a regular
// expression that PCRE2 refuses (its message and offset), a brace
// quantifier such as "{,3}" that Perl 5.34 and later read as a quantifier
// but PCRE2 10.42 and older Perl as text, a file that begins with a byte
// order mark.
#ifndef RULES_RULE_FILE_H_
#define RULES_RULE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_regex.h"

inline constexpr std::size_t kMaxRuleFileBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxQuotedBytes = 200;

// One piece of a template: text, then the value of a group (0: none).
struct TemplatePiece {
  std::string text;
  std::uint32_t group = 0;
};

struct FileRule {
  std::string name;        // the third column, or BASE:LINE
  std::string file;        // the file as named to the program
  std::size_t line = 0;    // 1 ..
  std::string expression;  // the regular expression, as written
  std::vector<TemplatePiece> pieces;
  std::unique_ptr<RuleRegex> regex;
  // One of these occurs in every URL the expression matches (the screen,
  // pattern/literal_screen.h); empty when not known.
  std::vector<std::string> literals;
};

// What one file holds: its rules in file order, or the problems found, one
// "FILE:LINE: what" text each (no newline; line 0 is the file as a whole).
// When `errors` is not empty the file must not be used.
struct RuleFile {
  std::vector<FileRule> rules;
  std::vector<std::string> errors;
};

// Reads the rule file named `file` (used in messages and names only) whose
// bytes are `bytes`. No I/O: the same bytes always give the same result.
//   parse_rule_file("r.conf", "^http:\\/\\/a\\/(.*)\thttp://b/$1\n")
//     -> one rule, named "r.conf:1", template {"http://b/", 1}
//   parse_rule_file("r.conf", "x y z\n").errors
//     -> {"r.conf:1: no tab between the regular expression and the template ..."}
// Its rules' compiled code (RuleRegex::memory) may take `memory` bytes in
// all: the line that goes past it is refused, and the file is read no
// further.
RuleFile parse_rule_file(std::string_view file, std::string_view bytes,
                         std::size_t memory = kRulesMemoryLimit);

// The name of an unnamed rule at `line` of `file`: BASE:LINE as above.
std::string default_rule_name(std::string_view file, std::size_t line);

// Appends to `errors` a problem for each rule of `added` whose name is
// already that of a rule in `earlier` or before it in `added`.
void check_rule_names(const std::vector<FileRule>& earlier, const std::vector<FileRule>& added,
                      std::vector<std::string>* errors);

// Appends to `out` the template of `rule` with the groups of the match that
// `matcher` just made of `url`, and returns true; or returns false, having
// appended at most `limit` bytes, when the whole would be longer than
// `limit` (20,000 groups of an 8 KB URL are never put together).
bool expand_template(const FileRule& rule, const RuleMatcher& matcher, std::string_view url,
                     std::size_t limit, std::string* out);

// Reads the rule file `path` whole into *bytes, or returns false with a
// "cannot read the file: ..." or "the file is larger than ..." text in
// *problem. At most kMaxRuleFileBytes + 1 bytes are ever read. The file is
// opened without waiting (O_NONBLOCK) and must be a regular file: a FIFO,
// a terminal, a device or a socket (/dev/ptmx, /proc/self/fd/0) would
// hold the program before its first answer, and is refused.
bool read_rule_file(const std::string& path, std::string* bytes, std::string* problem);

#endif  // RULES_RULE_FILE_H_
