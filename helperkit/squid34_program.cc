#include "helperkit/squid34_program.h"

#include <vector>

#include "helperkit/file_io.h"
#include "helperkit/version_text.h"
#include "helperkit/visible_bytes.h"

namespace {

void write_usage(int fd, const Squid34Helper& helper, bool rule_files,
                 const Squid34Extension* extension) {
  std::string text;
  text.append("Usage: ").append(helper.program).append(" [-d] [--explain]");
  text.append(rule_files ? " [--rules FILE]... [--no-builtin]" : "");
  text.append(extension != nullptr ? extension->synopsis() : "").append("\n");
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
  if (extension != nullptr) {
    text.append(extension->option_lines());
  }
  text.append(
      "  -h, --help     show this text\n"
      "  -v, --version  show the version and build settings, then the rule set's text\n");
  write_all(fd, text);
}

}  // namespace

int run_squid34_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
                        const Squid34Helper& helper, RuleFileLoader load_rules,
                        Squid34Extension* extension) {
  Squid34Options options;
  std::vector<std::string_view> rule_files;
  bool builtin = true;
  bool check = false;
  std::string problems;  // the extension's, one line each
  auto usage_error = [&](std::string_view what, std::string_view arg) {
    std::string message;
    message.append(helper.program).append(": ").append(what).append(" \"");
    append_visible(arg, &message);
    message.append("\" (try --help)\n");
    write_all(err_fd, message);
    return 2;
  };
  // An option of the extension at argv[*i] (moving *i past its value):
  // applied, its problem noted; false when it is not one.
  auto extension_option = [&](int* i) {
    const std::string_view arg = argv[*i];
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Squid34Extension::Takes takes =
        extension != nullptr ? extension->takes(name) : Squid34Extension::Takes::kNotMine;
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
      problems.append(helper.program).append(": ");
      append_visible(problem, &problems);
      problems.push_back('\n');
    }
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      write_usage(out_fd, helper, load_rules != nullptr, extension);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      // What is in force: the extension's options after -v count too.
      for (int j = i + 1; j < argc; ++j) {
        extension_option(&j);
      }
      write_all(err_fd, problems);
      write_version_text(out_fd, {&helper.version_line, 1});
      write_all(out_fd, extension != nullptr ? extension->in_force() : "");
      write_version_text(out_fd, helper.version_text);
      return 0;
    }
    if (extension_option(&i)) {
      continue;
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
  // An extension's problem is told before the first request, and the
  // program goes on with its safe setting; --check fails on it.
  write_all(err_fd, problems);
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
      return chain != nullptr && problems.empty() ? 0 : 1;
    }
    if (chain == nullptr) {
      return 1;
    }
  }
  const StepChain builtin_alone(helper.rewrite);
  options.tunnels = extension != nullptr ? extension->tunnels() : nullptr;
  run_squid34_loop(in_fd, out_fd, err_fd, helper,
                   chain != nullptr ? *chain : static_cast<const RewriteChain&>(builtin_alone),
                   options);
  return 0;
}
