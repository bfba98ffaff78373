#include "helperkit/squid34_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "helperkit/file_io.h"
#include "helperkit/version_text.h"
#include "helperkit/visible_bytes.h"

namespace {

void write_usage(int fd, const Squid34Program& program, bool rule_files,
                 const Squid34Extension* extension) {
  std::string text;
  text.append("Usage: ").append(program.name).append(" [-d] [--explain]");
  text.append(rule_files ? " [--rules FILE]... [--no-builtin]" : "");
  text.append(extension != nullptr ? extension->synopsis() : "").append("\n");
  if (rule_files) {
    text.append("       ").append(program.name).append(" --check --rules FILE...\n");
  }
  text.append("       ").append(program.name).append(" -h | --help | -v | --version\n");
  text.append(program.purpose).append("\n\n");
  text.append("Reads request lines on standard input and answers each on standard output,\n");
  text.append("in order; exits with status 0 at end of input.\n");
  text.append("  request:  [channel-ID SP] URL [SP extras]\n");
  text.append("  reply:    [channel-ID SP] OK ").append(program.protocol.reply_key);
  text.append("=\"VALUE\" rule_=NAME   or   [channel-ID SP] ERR\n\n");
  text.append(
      "Options:\n"
      "  -d             also write one line per request (request, rule, reply) to standard error\n"
      "  --explain      answer each request with URL<TAB>rule<TAB>reply, for reading\n");
  if (rule_files) {
    text.append(
        "  --rules FILE   also the rules of FILE (REGEX<TAB>TEMPLATE[<TAB>NAME] lines), tried in\n"
        "                 order before the built-in ones; may be given more than once\n"
        "  --no-builtin   only the rules of the --rules files\n"
        "  --check        load the --rules files, report them and exit (0: good, 1: a problem)\n");
  }
  if (extension != nullptr) {
    text.append(extension->option_lines());
  }
  text.append(
      "  -h, --help     show this text\n"
      "  -v, --version  show the version and build settings, then the rule set's text\n");
  write_all(fd, text);
}

// What the command line asks for. Problems are collected, not acted on:
// from a terminal the first one ends the program, under the proxy every one
// is reported.
struct CommandLine {
  Squid34Options options;
  std::vector<std::string_view> rule_files;
  bool builtin = true;
  bool check = false;
  // Which came first of -h, -v and a problem: the one acted on from a
  // terminal (the arguments are read in order).
  enum class First { kNone, kHelp, kVersion, kProblem } first = First::kNone;
  std::vector<std::string> problems;  // one message line each, with its newline
  // The extension's problems, one line each: never a reason to stop, the
  // extension keeps its safe setting (but --check fails on them).
  std::string extension_problems;
  // Started by the proxy: the options for a person that were ignored
  // ("-h, --check"), said once on standard error.
  std::string ignored;
};

// An option of `extension` at argv[*i] (moving *i past its value): applied,
// its problem noted; false when it is not one of the extension's.
bool take_extension_option(int argc, const char* const* argv, int* i, const Squid34Program& program,
                           Squid34Extension* extension, CommandLine* line) {
  if (extension == nullptr) {
    return false;
  }
  const std::string_view arg = argv[*i];
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const Squid34Extension::Takes takes = extension->takes(name);
  if (takes == Squid34Extension::Takes::kNotMine ||
      (takes == Squid34Extension::Takes::kNoValue && equals != std::string_view::npos)) {
    return false;
  }
  std::string_view value;
  if (equals != std::string_view::npos) {
    value = arg.substr(equals + 1);
  } else if (takes == Squid34Extension::Takes::kValue && *i + 1 < argc) {
    value = argv[++*i];
  }
  std::string problem;
  if (!extension->apply(name, value, &problem)) {
    line->extension_problems.append(program.name).append(": ");
    append_visible(problem, &line->extension_problems);
    line->extension_problems.push_back('\n');
  }
  return true;
}

void add_problem(const Squid34Program& program, std::string_view what, std::string_view arg,
                 CommandLine* line) {
  std::string message;
  message.append(program.name).append(": ").append(what).append(" \"");
  append_visible(arg, &message);
  message.append("\" (try --help)\n");
  line->problems.push_back(std::move(message));
  if (line->first == CommandLine::First::kNone) {
    line->first = CommandLine::First::kProblem;
  }
}

CommandLine read_command_line(int argc, const char* const* argv, const Squid34Program& program,
                              bool rule_files, Squid34Extension* extension, bool proxy) {
  CommandLine line;
  auto first = [&](CommandLine::First what) {
    if (line.first == CommandLine::First::kNone) {
      line.first = what;
    }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool for_a_person = arg == "-h" || arg == "--help" || arg == "-v" ||
                              arg == "--version" || arg == "--explain" ||
                              (rule_files && arg == "--check");
    if (proxy && for_a_person) {
      if (line.ignored.find(arg) == std::string::npos) {
        line.ignored.append(line.ignored.empty() ? "" : ", ").append(arg);
      }
    } else if (arg == "-h" || arg == "--help") {
      first(CommandLine::First::kHelp);
    } else if (arg == "-v" || arg == "--version") {
      first(CommandLine::First::kVersion);
    } else if (take_extension_option(argc, argv, &i, program, extension, &line)) {
      continue;
    } else if (arg == "-d") {
      line.options.debug = true;
    } else if (arg == "--explain") {
      line.options.explain = true;
    } else if (rule_files && arg == "--rules") {
      if (i + 1 == argc) {
        add_problem(program, "a file name must follow", arg, &line);
      } else {
        line.rule_files.push_back(argv[++i]);
      }
    } else if (rule_files && arg.starts_with("--rules=")) {
      line.rule_files.push_back(arg.substr(std::string_view("--rules=").size()));
    } else if (rule_files && arg == "--no-builtin") {
      line.builtin = false;
    } else if (rule_files && arg == "--check") {
      line.check = true;
    } else {
      add_problem(program, "unknown argument", arg, &line);
    }
  }
  if (line.rule_files.empty() && (line.check || !line.builtin)) {
    add_problem(program, "--rules FILE is needed with", line.check ? "--check" : "--no-builtin",
                &line);
  }
  return line;
}

// Whether the proxy started the program: current Squid (and the older ones)
// gives a helper one connected socket (socketpair) as standard input and
// output; a person gives a terminal, a script a pipe, a file or /dev/null.
bool started_by_proxy(int in_fd) {
  struct stat about {};
  return fstat(in_fd, &about) == 0 && S_ISSOCK(about.st_mode);
}

// A person reads the errors of --check and of a start from a terminal; a
// helper that the proxy started (its standard input a pipe or socket) must
// not exit.
bool strict_start(int in_fd, const CommandLine& line) {
  return line.check || isatty(in_fd) != 0;
}

// The chain of emergency mode for a program without one: every request ERR.
class NoAnswer final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view /*url*/, std::string buffer) const override {
    buffer.clear();
    return Rewrite{{}, false, std::move(buffer)};
  }
};

// Emergency mode: the problems are on `err_fd` already; one line says what
// the program does instead, then it answers every request.
void run_emergency(int in_fd, int out_fd, int err_fd, const Squid34Program& program,
                   Squid34Options options) {
  std::string notice;
  notice.append(program.name)
      .append(": emergency mode: the options or rule files above cannot be used, so ")
      .append(program.emergency_answers)
      .append("; every reply is marked rule_=")
      .append(kEmergencyState)
      .append(". Fix them, check with \"")
      .append(program.name)
      .append(" --check --rules FILE\", then reconfigure Squid.\n");
  write_all(err_fd, notice);
  options.state = kEmergencyState;
  const NoAnswer no_answer;
  run_squid34_loop(in_fd, out_fd, err_fd, program.protocol,
                   program.emergency != nullptr ? *program.emergency : no_answer, options);
}

}  // namespace

int run_squid34_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
                        const Squid34Program& program, RuleFileLoader load_rules,
                        Squid34Extension* extension) {
  CommandLine line = read_command_line(argc, argv, program, load_rules != nullptr, extension,
                                       started_by_proxy(in_fd));
  if (!line.ignored.empty()) {
    // These would stop the helper or write what is not a reply; the proxy
    // would start it again and again, then give up.
    write_all(err_fd, std::string(program.name)
                          .append(": started by the proxy (standard input is a socket): ")
                          .append(line.ignored)
                          .append(" ignored, being options for a person; answering requests\n"));
  }
  if (line.first == CommandLine::First::kHelp) {
    write_usage(out_fd, program, load_rules != nullptr, extension);
    return 0;
  }
  // The extension's problems are told before anything else, and the
  // program goes on with their safe settings.
  write_all(err_fd, line.extension_problems);
  if (line.first == CommandLine::First::kVersion) {
    // What is in force: the extension's options after -v count too.
    write_version_text(out_fd, {&program.version_line, 1});
    write_all(out_fd, extension != nullptr ? extension->in_force() : "");
    write_version_text(out_fd, program.version_text);
    return 0;
  }
  line.options.program = program.name;
  line.options.tunnels = extension != nullptr ? extension->tunnels() : nullptr;
  line.options.note = extension != nullptr ? extension->reply_note() : nullptr;
  const bool strict = strict_start(in_fd, line);
  if (strict && !line.problems.empty()) {
    write_all(err_fd, line.problems.front());
    return 2;
  }
  for (const std::string& problem : line.problems) {
    write_all(err_fd, problem);
  }
  bool usable = line.problems.empty();
  // Every rule file is read, and every problem reported, before the first
  // request: a helper that starts with a rule missing would file objects
  // under the wrong keys without a word.
  std::unique_ptr<RewriteChain> chain;
  if (!line.rule_files.empty()) {
    std::string report;
    std::string errors;
    chain = load_rules(line.rule_files, program, line.builtin, line.check, &report, &errors);
    write_all(err_fd, errors);
    if (line.check) {
      write_all(out_fd, report);
      return chain != nullptr && line.extension_problems.empty() ? 0 : 1;
    }
    if (chain == nullptr && strict) {
      return 1;
    }
    usable = usable && chain != nullptr;
  }
  if (!usable) {
    run_emergency(in_fd, out_fd, err_fd, program, line.options);
    return 0;
  }
  run_squid34_loop(in_fd, out_fd, err_fd, program.protocol,
                   chain != nullptr ? *chain : program.builtin, line.options);
  return 0;
}
