#include "helperkit/squid34_program.h"

#include <vector>

#include "helperkit/file_io.h"
#include "helperkit/version_text.h"
#include "helperkit/visible_bytes.h"

namespace {

void write_usage(int fd, const Squid34Helper& helper, bool rule_files) {
  std::string text;
  text.append("Usage: ").append(helper.program).append(" [-d] [--explain]");
  text.append(rule_files ? " [--rules FILE]... [--no-builtin]\n" : "\n");
  if (rule_files) {
    text.append("       ").append(helper.program).append(" --check --rules FILE...\n");
  }
  text.append("       ").append(helper.program).append(" -h | --help | -v | --version\n");
  text.append(helper.purpose).append("\n\n");
  text.append("Reads request lines on standard input and answers each on standard output,\n");
  text.append("in order; exits with status 0 at end of input.\n");
  text.append("  request:  [channel-ID SP] URL [SP extras]\n");
  text.append("  reply:    [channel-ID SP] OK ").append(helper.reply_key);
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
  text.append(
      "  -h, --help     show this text\n"
      "  -v, --version  show the version and build settings, then the rule set's text\n");
  write_all(fd, text);
}

}  // namespace

int run_squid34_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
                        const Squid34Helper& helper, RuleFileLoader load_rules) {
  Squid34Options options;
  std::vector<std::string_view> rule_files;
  bool builtin = true;
  bool check = false;
  auto usage_error = [&](std::string_view what, std::string_view arg) {
    std::string message;
    message.append(helper.program).append(": ").append(what).append(" \"");
    append_visible(arg, &message);
    message.append("\" (try --help)\n");
    write_all(err_fd, message);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      write_usage(out_fd, helper, load_rules != nullptr);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      write_version_text(out_fd, {&helper.version_line, 1});
      write_version_text(out_fd, helper.version_text);
      return 0;
    }
    if (arg == "-d") {
      options.debug = true;
    } else if (arg == "--explain") {
      options.explain = true;
    } else if (load_rules != nullptr && arg == "--rules") {
      if (i + 1 == argc) {
        return usage_error("a file name must follow", arg);
      }
      rule_files.push_back(argv[++i]);
    } else if (load_rules != nullptr && arg.starts_with("--rules=")) {
      rule_files.push_back(arg.substr(std::string_view("--rules=").size()));
    } else if (load_rules != nullptr && arg == "--no-builtin") {
      builtin = false;
    } else if (load_rules != nullptr && arg == "--check") {
      check = true;
    } else {
      return usage_error("unknown argument", arg);
    }
  }
  if (rule_files.empty() && (check || !builtin)) {
    return usage_error("--rules FILE is needed with", check ? "--check" : "--no-builtin");
  }
  // Every rule file is read, and every problem reported, before the first
  // request: a helper that starts with a rule missing would file objects
  // under the wrong keys without a word.
  std::unique_ptr<RewriteChain> chain;
  if (!rule_files.empty()) {
    std::string report;
    std::string errors;
    chain = load_rules(rule_files, builtin ? helper.rewrite : nullptr, &report, &errors);
    write_all(err_fd, errors);
    if (check) {
      write_all(out_fd, report);
      return chain != nullptr ? 0 : 1;
    }
    if (chain == nullptr) {
      return 1;
    }
  }
  const StepChain builtin_alone(helper.rewrite);
  run_squid34_loop(in_fd, out_fd, err_fd, helper,
                   chain != nullptr ? *chain : static_cast<const RewriteChain&>(builtin_alone),
                   options);
  return 0;
}
