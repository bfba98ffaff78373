// The program around the Squid 3.4+ protocol (helperkit/squid34_protocol.h)
// that vandrel-storeid and brenvik-rewrite are: the command line, the
// loading of an administrator's rule files, and the start-up before the
// first request is read.
//
// helperkit sits below rules/, so the program knows rule files only through
// the RuleFileLoader that the program mains (storekey/, safesearch/: above
// both) pass: rules/rule_chain.h's load_program_rule_files. A program
// without one has no rule-file options.
#ifndef HELPERKIT_SQUID34_PROGRAM_H_
#define HELPERKIT_SQUID34_PROGRAM_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "helperkit/rewrite.h"
#include "helperkit/squid34_protocol.h"

// One program of the protocol: how it speaks it, and what it is.
//   static const StoreKeyChain builtin;
//   static const Squid34Program program{
//       .name = "vandrel-storeid",
//       .protocol = {.reply_key = "store-id", .value_limit = 3800},
//       .purpose = "Store-ID helper ...",
//       .builtin = builtin,
//       .version_line = "vandrel-storeid (cachehelpers 1.0): ...",
//       .version_text = vandrel_version_text(),
//       .emergency_answers = "every request is answered ERR ..."};
struct Squid34Program {
  std::string_view name;          // "vandrel-storeid": usage, messages, -d lines
  Squid34Protocol protocol;       // its reply key and limits (squid34_protocol.h)
  std::string_view purpose = {};  // what it does, for the usage text (lines, no last newline)
  // The built-in chain. run_squid34_program hands the loop this chain, or
  // the administrator's rule files in front of it.
  const RewriteChain& builtin;
  // -v: first this line (the program, the package version and the build
  // settings that change its answers), then the rule set's text.
  std::string_view version_line = {};
  std::span<const std::string_view> version_text = {};
  // Emergency mode (below): the chain that answers every request (null:
  // none, every request is ERR), and what that means, for the line that
  // announces the mode ("every request is answered ERR ...").
  const RewriteChain* emergency = nullptr;
  std::string_view emergency_answers = {};
};

// Loads administrators' rule files (rules/rule_file.h) for
// run_squid34_program: `files` in order, in front of `program`'s built-in
// chain when `builtin` is true. On success returns the chain and appends
// "N rules from FILE\n" for each file to `report`; on any problem returns
// null and appends one "FILE:LINE: what\n" line per problem to `errors`
// (and the report lines of the files without problems to `report`).
// With `check` (--check) it may also append warnings ("FILE:LINE: warning:
// ...\n") to `errors` and still return the chain.
using RuleFileLoader = std::unique_ptr<RewriteChain> (*)(std::span<const std::string_view> files,
                                                         const Squid34Program& program,
                                                         bool builtin, bool check,
                                                         std::string* report, std::string* errors);

// The state that the replies of emergency mode name (rule_=emergency).
inline constexpr std::string_view kEmergencyState = "emergency";

// What a program adds to the common command line: options of its own and
// a tunnel chain (Squid34Options::tunnels) that they set. An option of its
// own never stops the program: a value it cannot use leaves the program's
// safe setting in force, and the program says so on standard error (Squid
// copies it into cache.log) and goes on.
class Squid34Extension {
 public:
  enum class Takes { kNotMine, kNoValue, kValue };

  virtual ~Squid34Extension() = default;
  // Whether `name` is one of its options, and whether it takes a value
  // ("--name VALUE" or "--name=VALUE").
  virtual Takes takes(std::string_view name) const = 0;
  // Applies one of its options; false, with a one-line `problem` (no
  // newline), when the value is not usable.
  virtual bool apply(std::string_view name, std::string_view value, std::string* problem) = 0;
  // For the usage text: the synopsis of its options (" [--name VALUE]")
  // and their lines ("  --name VALUE   what\n").
  virtual std::string_view synopsis() const = 0;
  virtual std::string_view option_lines() const = 0;
  // For -v, after the version line: what is in force (lines, each ending
  // in a newline).
  virtual std::string in_force() const = 0;
  // The tunnel chain as the options set it; null for none.
  virtual const RewriteChain* tunnels() const = 0;
  // A note for every reply (Squid34Options::note); null for none.
  virtual const ReplyNote* reply_note() const { return nullptr; }
};

// The whole program: reads the options, then writes usage or version text
// or runs the loop with the program's built-in chain (behind the rule files, when
// there are any). Returns the exit status: 0; 1 when a rule file has a
// problem (one "FILE:LINE: what" line each on `err_fd`, before any request
// is read); 2 for a usage error (after a one-line message on `err_fd`).
//
// Statuses 1 and 2 are for a person: with --check, or when `in_fd` is a
// terminal. Started by the proxy (`in_fd` not a terminal), the program
// never exits for a bad option or rule file -- the proxy would start it
// again and again, then give up and stop ("crashing too rapidly") -- but
// runs in emergency mode: it writes every problem on `err_fd` once (which
// the proxy copies into cache.log), then a line saying what it does
// instead, and answers every request with the program's `emergency` chain
// (none: ERR), naming the state in every reply (rule_=emergency, see
// squid34_protocol.h), until end of input (status 0). No rule file is used
// then, not even one without problems. -h and -v are acted on as always,
// except under the proxy itself (below).
//
// The proxy itself starts a helper with one connected socket as its
// standard input and output (Squid 5.7, 6.13 and 7.7; 2.7 and its forks as
// well), where a person gives a terminal and a script a pipe, a file or
// /dev/null. There, the options for a person (-h, -v, --check, --explain)
// would stop the helper or have it write what is not a reply, and the proxy
// would start it again and again, then stop: they are ignored, said once
// on `err_fd` ("PROGRAM: started by the proxy (standard input is a
// socket): --check ignored, being options for a person; answering
// requests"), and the helper runs as without them.
//   -h, --help      usage on `out_fd`
//   -v, --version   the version line and text on `out_fd`
//   -d              debug lines on `err_fd`
//   --explain       explanations instead of replies
// With `load_rules` (the programs give it; without it these are unknown):
//   --rules FILE    (or --rules=FILE; may be repeated) the file's rules,
//                   consulted in order before the built-in chain
//   --no-builtin    only the rule files' rules (needs --rules)
//   --check         load the rule files, write "N rules from FILE" for each
//                   on `out_fd` and exit, 0 or 1, without reading requests
//                   (needs --rules)
// With `extension`, its options too, wherever they stand (-v shows them
// in force, those after it included); a value that it cannot use gives a
// line "PROGRAM: problem" on `err_fd`, and with --check exit status 1.
int run_squid34_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
                        const Squid34Program& program, RuleFileLoader load_rules = nullptr,
                        Squid34Extension* extension = nullptr);

#endif  // HELPERKIT_SQUID34_PROGRAM_H_
