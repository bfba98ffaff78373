// The helper line protocol of current Squid (3.4 and later), spoken by
// vandrel-storeid (store_id_program) and brenvik-rewrite
// (url_rewrite_program) on top of the same rule chains as vandrel and
// brenvik: requests in, replies out. The command line and the start-up
// around it are in helperkit/squid34_program.h.
//
// Request line (one per request, ended by a newline):
//   [channel-ID SP] URL [SP extras...]
// The channel-ID is the first token when it is made only of ASCII digits
// (one or more) and a space follows it. It is opaque: echoed verbatim, of any
// length (Squid sends a 64-bit counter with concurrency=N, nothing without).
// The URL is the next token, up to the next space or the end of the line;
// the extras are ignored. Nothing else is trimmed: a tab, a CR or a NUL byte
// stays in the URL, as in the legacy programs.
//
// Reply line (one per request, in request order):
//   [channel-ID SP] OK SP KEY="VALUE" SP rule_=NAME
//   [channel-ID SP] ERR
// KEY is "store-id" or "rewrite-url". VALUE is always quoted; inside the
// quotes "\" is written "\\" and a double quote "\"". Every other byte is
// written as it is: Squid keeps every byte of a quoted value up to the
// closing quote (a raw CR or tab included, and a CR is never last on the
// line, where Squid would strip it). A NUL byte cannot be carried (Squid
// reads replies as C strings), so a reply whose value would hold one is
// ERR. NAME is the rule that decided (a built-in rule's lower-case
// identifier, or an administrator's rule: letters, digits, "_", "-", "."
// and ":", rules/rule_file.h); a key ending in "_" is an annotation Squid
// accepts without complaint and an administrator can log with
// %{rule_}note.
//
// Which requests get OK: the URL begins with "http://" and the rule chain
// changed it, or the URL begins with "https://" and the chain changed its
// "http://" twin ("http://" + the rest). For the twin, a program with
// `answer_https` set gives its reply back with "https://" in place of a
// leading "http://" (a rewritten URL); otherwise the reply is used as it is
// (a store key). Everything else is ERR and the helper reads on: a CONNECT
// request ("host:443"), an empty line, another scheme, an unchanged URL.
// A program that answers tunnels (Squid34Options::tunnels) gives every line
// whose URL is neither http nor https to its tunnel chain instead: Squid
// 3.4 and later send a CONNECT's URL in authority form, "host:port", and
// the chain's reply is the "host:port" the tunnel goes to instead:
//   8 www.google.com:443 10.0.0.1/- - CONNECT
//   8 OK rewrite-url="forcesafesearch.google.com:443" rule_=google_tunnel
// An https URL that the chain leaves unchanged goes to the tunnel chain as
// well, whole ("https://..."): a client may send the proxy such a request
// itself, which the proxy then fetches over TLS from the host's ordinary
// address. A reply to it is a redirect, given under `over_limit_key` (a
// program without one gives none):
//   9 https://duckduckgo.com/?q=x 10.0.0.1/- - GET
//   9 OK status=307 url="https://safe.duckduckgo.com/?q=x" rule_=duckduckgo_tunnel
//
//   42 http://www.google.com/search?q=cats 10.0.0.1/- - GET
//   42 OK rewrite-url="http://www.google.com/search?q=cats&safe=strict" rule_=google_safe
//   7 www.example.com:443 10.0.0.1/- - CONNECT
//   7 ERR
//
// A value longer than the program's `value_limit` would not work in the
// proxy (Squid drops a rewritten URL over its URL limit and forwards the
// request unchanged; a cache_dir cannot reload an entry with an overlong
// store key). It is answered as `over_limit_key` says: ERR, or OK with that
// key in place of `reply_key` (a redirect that the client follows):
//   9 OK status=307 url="http://www.google.com/search?q=...&safe=strict" rule_=google_safe
//
// A program in a state of its own (emergency mode, squid34_program.h) names
// it in every reply, so that the rule log shows it at a glance: an ERR
// carries rule_=STATE, an OK rule_=STATE.NAME:
//   7 ERR rule_=emergency
//   42 OK rewrite-url="http://www.google.com/search?q=cats&safe=strict" rule_=emergency.google_safe
//
// Replies are collected while further complete request lines are already
// in memory and written out together; before any read that could wait for
// input, everything collected is written. A proxy that sends one request
// and waits therefore always gets its reply, and a proxy that sends many
// at once gets them in few writes. Lines have no length limit; memory
// stays proportional to the line being handled (buffers grown for a long
// line are given back after it).
#ifndef HELPERKIT_SQUID34_PROTOCOL_H_
#define HELPERKIT_SQUID34_PROTOCOL_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "helperkit/rewrite.h"

// No limit on the length of a reply's value.
inline constexpr std::size_t kNoValueLimit = static_cast<std::size_t>(-1);

// How one program speaks the protocol: its reply key, and what becomes of
// an https URL's answer and of an overlong value. The program around it
// (its name, purpose, chains and texts) is Squid34Program,
// helperkit/squid34_program.h.
struct Squid34Protocol {
  std::string_view reply_key;  // "store-id" or "rewrite-url"
  bool answer_https = false;   // the https twin's reply goes back with "https://"
  std::size_t value_limit = kNoValueLimit;  // longest value the proxy can use, in bytes
  std::string_view over_limit_key = {};     // "": ERR for a longer value; else its reply key
};

// A note that a program adds to every reply, after the rule_ note, from
// the reply's value (an OK) or the request URL (an ERR):
//   5 OK store-id="http://v.example/1" rule_=video bucket_=2
//   6 ERR bucket_=1
class ReplyNote {
 public:
  virtual ~ReplyNote() = default;
  // Appends " NAME=VALUE" (a space first) for `subject`.
  virtual void append(std::string_view subject, std::string* out) const = 0;
};

// What one run of the loop does besides answering.
struct Squid34Options {
  std::string_view program = {};  // "vandrel-storeid": begins every -d line
  bool debug = false;           // -d: one line per request and its reply on `err_fd`
  bool explain = false;         // --explain: "URL<TAB>rule<TAB>reply" instead of replies
  std::string_view state = {};  // named in every reply (see above); empty: none
  // The chain for the URLs that are neither http nor https (a CONNECT's
  // "host:port"); null: they are ERR.
  const RewriteChain* tunnels = nullptr;
  const ReplyNote* note = nullptr;  // null: none
};

// What one request line is answered with.
struct Squid34Answer {
  std::string_view channel;     // the channel-ID, empty when the line has none
  std::string_view url;         // the request URL
  std::string_view rule;        // the rule that decided, empty when none did
  bool ok = false;              // false: ERR
  bool over_limit = false;      // ok, but given under the protocol's over_limit_key (a redirect)
  std::string_view value;       // the store key or rewritten URL when ok (raw bytes)
  std::string_view state = {};  // the program's state, named in the reply; empty: none
  std::string_view note = {};   // " NAME=VALUE" after everything else; empty: none
};

// What answer_request keeps from one request line to the next, so that
// its memory serves every request: the http twin of an https URL, and the
// chain's last rewrite, whose reply an answer's value views.
struct Squid34Scratch {
  std::string http_twin;
  Rewrite rewrite;
};

// Splits `line` and runs `chain` on the URL (an https URL on its http twin,
// made in `scratch`; any other URL on `tunnels`, when given). The views of
// the answer point into `line`, into `scratch` (valid until its next use)
// and to rule names that outlive the chain.
//   answer_request(p, "5 https://h/a b", s, c) -> channel "5", url "https://h/a"
Squid34Answer answer_request(const Squid34Protocol& protocol, std::string_view line,
                             Squid34Scratch* scratch, const RewriteChain& chain,
                             const RewriteChain* tunnels = nullptr);

// Appends the reply line of `answer` (with its newline) to `out`.
void append_reply(const Squid34Protocol& protocol, const Squid34Answer& answer, std::string* out);

// Appends the reply of `answer` without its newline; with `visible`, the
// value's control bytes are shown as by append_visible (for -d, --explain):
//   5 OK rewrite-url="https://h/a\"\t" rule_=echo   (a quote and a tab)
void append_reply_text(const Squid34Protocol& protocol, const Squid34Answer& answer, bool visible,
                       std::string* out);

// Reads request lines from `in_fd` until end of input and answers each on
// `out_fd` with `chain`, as above (or, with `explain`, as a tab-separated
// explanation). With `debug`, one line per request goes to `err_fd`;
// otherwise `err_fd` is never written.
void run_squid34_loop(int in_fd, int out_fd, int err_fd, const Squid34Protocol& protocol,
                      const RewriteChain& chain, Squid34Options options = {});

#endif  // HELPERKIT_SQUID34_PROTOCOL_H_
