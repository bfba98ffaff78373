#include "helperkit/squid34_protocol.h"

#include <cstddef>
#include <utility>

#include "helperkit/line_io.h"
#include "helperkit/url_toolkit.h"
#include "helperkit/visible_bytes.h"

namespace {

// Collected output is written once it passes this size even when more
// lines are buffered, so memory stays bounded by about one line.
constexpr std::size_t kFlushAt = 64 * 1024;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The channel-ID: the leading run of digits when a space ends it.
std::string_view channel_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_digit(line[n])) {
    ++n;
  }
  if (n == 0 || n == line.size() || line[n] != ' ') {
    return {};
  }
  return line.substr(0, n);
}

// With `visible`, control bytes are also escaped, for a human reader.
void append_quoted(std::string_view value, bool visible, std::string* out) {
  out->push_back('"');
  if (visible) {
    for (char c : value) {
      if (c == '"') {
        out->push_back('\\');
      }
      append_visible(std::string_view(&c, 1), out);
    }
    out->push_back('"');
    return;
  }
  // Runs without a byte to escape are appended whole.
  for (;;) {
    const std::size_t special = value.find_first_of("\\\"");
    if (special == std::string_view::npos) {
      out->append(value);
      break;
    }
    out->append(value.substr(0, special));
    out->push_back('\\');
    out->push_back(value[special]);
    value.remove_prefix(special + 1);
  }
  out->push_back('"');
}

}  // namespace

Squid34Answer answer_request(const Squid34Protocol& protocol, std::string_view line,
                             Squid34Scratch* scratch, const RewriteChain& chain,
                             const RewriteChain* tunnels) {
  Squid34Answer answer;
  answer.channel = channel_of(line);
  std::string_view rest = line;
  if (!answer.channel.empty()) {
    rest.remove_prefix(answer.channel.size() + 1);
  }
  answer.url = rest.substr(0, rest.find(' '));

  // The chain only ever sees "http://" URLs; an https URL goes in as its
  // http twin.
  std::string_view chain_url = answer.url;
  const RewriteChain* decides = &chain;
  const bool https = answer.url.starts_with(kHttpsScheme);
  if (https) {
    scratch->http_twin.assign(kHttpScheme).append(answer.url.substr(kHttpsScheme.size()));
    chain_url = scratch->http_twin;
  } else if (!answer.url.starts_with(kHttpScheme)) {
    // CONNECT host:port, empty, another scheme: ERR, unless the program
    // answers tunnels.
    if (tunnels == nullptr) {
      return answer;
    }
    decides = tunnels;
  }

  Rewrite& rewrite = scratch->rewrite;
  rewrite = decides->rewrite(chain_url, std::move(rewrite.reply));
  bool redirect = false;
  if (https && !rewrite.changed && tunnels != nullptr && !protocol.over_limit_key.empty()) {
    // An https URL sent to the proxy itself, which the tunnel chain may
    // send elsewhere: a redirect, whose URL the client asks for anew.
    rewrite = tunnels->rewrite(answer.url, std::move(rewrite.reply));
    redirect = rewrite.changed;
  }
  answer.rule = rewrite.rule;
  if (!rewrite.changed || rewrite.reply.find('\0') != std::string::npos) {
    return answer;
  }
  if (redirect) {
    answer.ok = true;
    answer.over_limit = true;
    answer.value = rewrite.reply;
    return answer;
  }
  answer.ok = true;
  if (https && protocol.answer_https && rewrite.reply.starts_with(kHttpScheme)) {
    rewrite.reply.replace(0, kHttpScheme.size(), kHttpsScheme);
  }
  answer.value = rewrite.reply;
  if (answer.value.size() > protocol.value_limit) {
    answer.over_limit = !protocol.over_limit_key.empty();
    answer.ok = answer.over_limit;
    if (!answer.ok) {
      answer.value = {};
    }
  }
  return answer;
}

void append_reply(const Squid34Protocol& protocol, const Squid34Answer& answer, std::string* out) {
  append_reply_text(protocol, answer, /*visible=*/false, out);
  out->push_back('\n');
}

void append_reply_text(const Squid34Protocol& protocol, const Squid34Answer& answer, bool visible,
                       std::string* out) {
  if (!answer.channel.empty()) {
    out->append(answer.channel).push_back(' ');
  }
  if (!answer.ok) {
    out->append("ERR");
    if (!answer.state.empty()) {
      out->append(" rule_=").append(answer.state);
    }
    out->append(answer.note);
    return;
  }
  out->append("OK ").append(answer.over_limit ? protocol.over_limit_key : protocol.reply_key);
  out->push_back('=');
  append_quoted(answer.value, visible, out);
  if (!answer.state.empty()) {
    out->append(" rule_=").append(answer.state);
    if (!answer.rule.empty()) {
      out->push_back('.');
      out->append(answer.rule);
    }
  } else if (!answer.rule.empty()) {
    out->append(" rule_=").append(answer.rule);
  }
  out->append(answer.note);
}

void run_squid34_loop(int in_fd, int out_fd, int err_fd, const Squid34Protocol& protocol,
                      const RewriteChain& chain, Squid34Options options) {
  LineReader input(in_fd);
  ReplyBuffer out(out_fd);
  ReplyBuffer err(err_fd);
  Squid34Scratch scratch;
  std::string reply;
  std::string reply_note;
  std::string_view line;
  while (input.next(&line)) {
    Squid34Answer answer = answer_request(protocol, line, &scratch, chain, options.tunnels);
    answer.state = options.state;
    if (options.note != nullptr) {
      // The store key decides where an object goes; a URL without one
      // goes by itself.
      reply_note.clear();
      options.note->append(answer.ok ? answer.value : answer.url, &reply_note);
      answer.note = reply_note;
    }
    std::string& text = out.text();
    if (options.explain || options.debug) {
      reply.clear();
      append_reply_text(protocol, answer, /*visible=*/true, &reply);
    }
    if (options.explain) {
      append_visible(answer.url, &text);
      text.push_back('\t');
      text.append(answer.rule.empty() ? std::string_view("-") : answer.rule);
      text.push_back('\t');
      text.append(reply);
      text.push_back('\n');
    } else {
      append_reply(protocol, answer, &text);
    }
    if (options.debug) {
      // Squid copies standard error into cache.log: one readable line each.
      // The reply comes last and as it is sent (made visible), so it reads
      // like the reply itself.
      std::string& note = err.text();
      note.append(options.program).append(": request ");
      append_quoted(line, /*visible=*/true, &note);
      note.append(" rule ").append(answer.rule.empty() ? std::string_view("-") : answer.rule);
      note.append(" reply ").append(reply).push_back('\n');
    }
    // Write before any read that could wait, so no reply is held back from
    // a proxy that waits for it; while more lines are in memory, collect.
    if (!input.line_ready() || text.size() >= kFlushAt || err.text().size() >= kFlushAt) {
      err.flush();
      out.flush();
    }
    give_back_if_grown(&scratch.http_twin);
    give_back_if_grown(&scratch.rewrite.reply);
    give_back_if_grown(&reply);
  }
  err.flush();
  out.flush();
}
