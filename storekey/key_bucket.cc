/*
 * Turns a store key into a bucket from 1 to N and adds it to a reply as " bucket_=K". apply()
 * takes N from --buckets, or sets 0 when it refuses the value; append() hashes the key with that
 * N. The same key and N give the same bucket, so changing the hash moves keys between parents.
 */
#include "storekey/key_bucket.h"

#include <charconv>

#include "helperkit/visible_bytes.h"

std::uint64_t key_hash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, giving
    // another hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint32_t key_bucket(std::string_view key, std::uint32_t buckets) {
  // `buckets` must not be 0, as it is the divisor. A hash of 10 with 4 buckets gives 10 % 4 + 1 =
  // 3.
  return static_cast<std::uint32_t>(1 + key_hash(key) % buckets);
}

Squid34Extension::Takes KeyBuckets::takes(std::string_view name) const {
  return name == "--buckets" ? Takes::kValue : Takes::kNotMine;
}

bool KeyBuckets::apply(std::string_view /*name*/, std::string_view value, std::string* problem) {
  std::uint32_t n = 0;
  // (An option last on the line has no value at all: no pointer to parse.)
  if (!value.empty()) {
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, n);
    // `stop == end` refuses trailing text: "8x" parses as 8 but stops at the x.
    if (error == std::errc() && stop == end && n >= 1 && n <= kMaxBuckets) {
      buckets_ = n;
      return true;
    }
  }
  // The safe setting: no note at all. A frontend's cache_peer_access then
  // matches no bucket and falls through to the lines after them.
  buckets_ = 0;
  problem->assign("--buckets takes a number of parents from 1 to 4096, not \"");
  append_visible(value, problem);
  problem->append("\": no bucket_ notes");
  return false;
}

std::string_view KeyBuckets::synopsis() const {
  return " [--buckets N]";
}

std::string_view KeyBuckets::option_lines() const {
  return "  --buckets N    add bucket_=K (1..N) to every reply: the bucket of the store key\n"
         "                 (of the URL when there is none), for routing to N parents by key\n";
}

std::string KeyBuckets::in_force() const {
  if (buckets_ == 0) {
    return {};
  }
  return "buckets: " + std::to_string(buckets_) +
         " (bucket_=1.." + std::to_string(buckets_) + ", fmix64(FNV-1a-64(key)) mod N + 1)\n";
}

void KeyBuckets::append(std::string_view key, std::string* out) const {
  // A 32-bit number has at most 10 digits, so the conversion fits.
  char digits[16];
  const std::to_chars_result made =
      std::to_chars(digits, digits + sizeof digits, key_bucket(key, buckets_));
  out->append(" bucket_=").append(digits, made.ptr);
}
