/*
 * Turns raw fuzz bytes into fields, lines or an expanded stream, and gives the fuzz targets the
 * checks and the reference output to hold results against. The splitting functions copy no bytes:
 * their views point into the caller's buffer, which must outlive them. Each failed comparison ends
 * in fuzz_check, which escapes the input before it prints, so arbitrary bytes stay readable on one
 * line. Nothing here keeps state between calls.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

std::vector<std::string_view> split_fields(const std::uint8_t* data, std::size_t size,
                                           std::size_t min_fields) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = all.find('\xff', start);
    if (cut == std::string_view::npos) {
      // With a 0xFF as the last byte, start equals the size here; substr allows that and gives a
      // last empty field. So "a", 0xFF makes two fields, and no input at all makes one.
      fields.push_back(all.substr(start));
      break;
    }
    fields.push_back(all.substr(start, cut - start));
    start = cut + 1;
  }
  while (fields.size() < min_fields) {
    fields.emplace_back();
  }
  return fields;
}

std::string expand_input(const std::uint8_t* data, std::size_t size) {
  constexpr unsigned char kExpand = 0xFE;
  constexpr std::size_t kUnit = 1009;  // prime: blocks end at varied offsets
  constexpr std::size_t kMaxExpanded = 256 * 1024;
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // A 0xFE that is the last byte has no count after it and is copied as it stands.
    if (data[i] == kExpand && i + 1 < size) {
      const std::size_t k = data[++i];
      if (k == 0) {
        out += static_cast<char>(kExpand);
      } else if (out.size() + k * kUnit <= kMaxExpanded) {
        // A block that would pass the limit is dropped whole, but a smaller one later may still
        // fit: k = 255 adds 257295 bytes, a second 255 is skipped, then k = 4 brings the total to
        // 261331 of 262144. Bytes copied singly are not held to the limit.
        out.append(k * kUnit, 'x');
      }
      continue;
    }
    out += static_cast<char>(data[i]);
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view input) {
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    const std::size_t newline = input.find('\n');
    lines.push_back(input.substr(0, newline));
    // Without the npos case, npos + 1 would wrap to 0, remove nothing and loop forever.
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
  }
  return lines;
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  // Long inputs are shown in part; libFuzzer keeps the whole crash input.
  constexpr std::size_t kShown = 2000;
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    // Unsigned, so that bytes from 0x80 up print as two hex digits and fit the five chars of hex
    // with the NUL.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > kShown) {
    out += "...";
  }
  return out;
}

void fuzz_check(bool holds, const char* what, std::string_view input) {
  if (holds) {
    return;
  }
  std::fprintf(stderr, "broken invariant: %s\ninput: \"%s\"\n", what, escape_bytes(input).c_str());
  std::abort();
}

Rewrite same_as_plain(ChainFunction fast, ChainFunction plain, std::string_view url) {
  Rewrite compiled = fast(url, {});
  const Rewrite reference = plain(url, {});
  fuzz_check(compiled.rule == reference.rule, "compiled and plain chain: same rule", url);
  fuzz_check(compiled.changed == reference.changed, "compiled and plain chain: same change", url);
  fuzz_check(compiled.reply == reference.reply, "compiled and plain chain: same reply", url);
  return compiled;
}

bool views_inside(std::string_view part, std::string_view whole) {
  if (part.empty()) {
    return true;
  }
  // std::less gives a total order over pointers into different objects.
  const std::less<const char*> before;
  // The end may equal the whole's end, since both are one past the last byte.
  return !before(part.data(), whole.data()) &&
         !before(whole.data() + whole.size(), part.data() + part.size());
}

std::string reply_of(const RewriteChain& chain, std::string_view url) {
  const Rewrite r = chain.rewrite(url, {});
  return r.changed ? r.reply : std::string(url);
}

std::string expected_loop_output(std::string_view input, const RewriteChain& chain) {
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t newline = input.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? input.size() : newline;
    const std::string_view line = input.substr(pos, end - pos);
    // Moved on before the line is judged, so that the continue below cannot repeat it.
    pos = newline == std::string_view::npos ? input.size() : newline + 1;

    const std::string_view url = line.substr(0, line.find(' '));
    if (url.substr(0, 8) == "https://" || url.substr(0, 6) == "ftp://") {
      out.append(url).append("\n");
      continue;
    }
    if (url.substr(0, 7) != "http://") {
      out.append(url).append("\n");
      break;
    }
    out.append(reply_of(chain, url)).append("\n");
  }
  return out;
}
