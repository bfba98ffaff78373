// The URL toolkit: six small functions with which the helpers take request
// URLs apart and test them.
//
// Every function reads its input by one fixed shape: a scheme prefix of 7
// bytes ("http://"), a host, a "/", a path, and optionally a "?" followed by
// a query of "&"-separated pieces, each a key, "=" and a value. No URL is
// validated. Which "/" or "?" counts (the first or the last) is part of each
// function's contract, since it decides what the rule chains' patterns see
// and which bytes go into store keys.
//
// Texts are byte strings: they may hold any byte, NUL included. Positions
// are byte indexes; nothing is decoded (no character sets, no
// percent-decoding) and nothing is case-folded.
//
// Errors: there are none. A part that is absent is the empty text, which a
// caller cannot tell from a part that is present but empty; a pattern that
// cannot be compiled does not match. Nothing is reported, nothing thrown.
//
// The text-returning functions return a view into their `url` argument (the
// result is always a substring of it), valid as long as the bytes it views.
#ifndef HELPERKIT_URL_TOOLKIT_H_
#define HELPERKIT_URL_TOOLKIT_H_

#include <cstdint>
#include <span>
#include <string_view>

// The two schemes of the URLs the helpers answer: the chains see "http://"
// URLs only, an "https://" URL as its "http://" twin.
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kHttpsScheme = "https://";

// Returns the domain: `url` up to and including the first "/" at index 7 or
// later, or the whole `url` when there is none (also for 7 bytes or fewer).
//   get_domain("http://h:81/v/f.flv?fs=9") == "http://h:81/"
//   get_domain("http://h")                 == "http://h"
//   get_domain("http://h?x=1/y/z.jpg")     == "http://h?x=1/"
std::string_view get_domain(std::string_view url);

// Returns the path: the bytes after the first "/" that follows the 7-byte
// scheme prefix; empty when there is none. When `cut_query` is exactly the
// byte 'Y', the path is cut before its first "?" (any other byte, 'y' too,
// keeps the query).
//   get_path("http://h/a/b/c.jpg?x=1", 'Y') == "a/b/c.jpg"
//   get_path("http://h/a/b/c.jpg?x=1", 'N') == "a/b/c.jpg?x=1"
//   get_path("http://h?x=1/y/z.jpg", 'Y')   == "y/z.jpg"
// A `url` shorter than 7 bytes (no caller passes one) gives the empty text.
std::string_view get_path(std::string_view url, char cut_query);

// Returns the file name: the bytes after the last "/" of the query-less path,
// or that whole path when it holds no "/"; empty when the path ends in "/".
//   get_filename("http://h/p/q?u=/r/s") == "q"
//   get_filename("http://h/a/b/")       == ""
std::string_view get_filename(std::string_view url);

// Returns folder `n`, counted from 1: the `n`-th "/"-separated segment of the
// query-less path, provided a further "/" follows it. The file name is never
// a folder; `n` of 0 or less, or beyond the last folder, gives the empty text.
// Two adjacent slashes make an empty folder, and later folders keep their
// numbers.
//   get_foldername("http://h/a//b/c", 1) == "a"
//   get_foldername("http://h/a//b/c", 2) == ""
//   get_foldername("http://h/a//b/c", 3) == "b"
//   get_foldername("http://h/a//b/c", 4) == ""   (c is the file name)
std::string_view get_foldername(std::string_view url, std::int32_t n);

// Returns the value of the last query piece whose key is exactly `name`.
// The query starts after the first "?" of `url` (anywhere in it, also before
// the path); pieces split on "&", key and value on a piece's first "=". A
// piece without "=" is its own key and its own value. Nothing is decoded and
// "#" ends nothing.
//   get_var("http://h/v?id=1&id=2", "id")   == "2"
//   get_var("http://h/v?a=1&id&b=2", "id")  == "id"
//   get_var("http://h/v?q=a?b&id=3", "q")   == "a?b"
//   get_var("http://h/v", "id")             == ""
std::string_view get_var(std::string_view url, std::string_view name);

// get_var for several names in one pass over the query:
// values[i] == get_var(url, names[i]) for every i.
// REQUIRES: values.size() == names.size() <= 64.
void get_vars(std::string_view url, std::span<const std::string_view> names, std::span<std::string_view> values);

// Returns 1 when the POSIX extended regular expression `pattern` matches
// somewhere in `subject`, 0 when it does not or when `pattern` cannot be
// compiled. Compiled afresh with REG_EXTENDED | REG_NEWLINE (glibc's dialect,
// default locale: one byte is one character), searched unanchored unless the
// pattern anchors itself, and released before returning. Both texts are C
// strings to the regex library: a NUL byte ends each of them there.
//   regexMatch(R"(\.mp4)", "http://h/v/clip.mp4?x=1") == 1
//   regexMatch("^project/", "files/project/a")        == 0
//   regexMatch("(", "anything")                       == 0
// The rule chains use CompiledPattern (compiled_pattern.h), which gives the
// same answers without compiling on every call.
int regexMatch(std::string_view pattern, std::string_view subject);

#endif  // HELPERKIT_URL_TOOLKIT_H_
