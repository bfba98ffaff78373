// The bucket of a store key, for a frontend that spreads its misses over N
// parent caches by key: every URL of one object goes to the same parent,
// so the array fetches and stores the object once (a hash of the URL, as
// CARP uses, sends each URL of it to a parent of its own).
//
// The bucket is a fixed function of the key's bytes, the same on every
// build, machine and run, so that every frontend of a fleet routes alike:
//   hash   = fmix64(FNV-1a-64(key))
//   bucket = 1 + hash mod N                       (1..N)
// FNV-1a-64: offset basis 0xcbf29ce484222325, prime 0x100000001b3, one
// byte at a time (XOR, then multiply); fmix64 is MurmurHash3's 64-bit
// finalizer (h ^= h >> 33; h *= 0xff51afd7ed558ccd; h ^= h >> 33;
// h *= 0xc4ceb9fe1a85ec53; h ^= h >> 33), which spreads FNV's low bits.
//   key_hash("") == 0xefd01f60ba992926    key_hash("a") == 0x82a2a958a9bece5b
// (see key_bucket_test.cc for more).
//
// vandrel-storeid --buckets N adds the note "bucket_=K" to every reply: the
// bucket of the store key of an OK reply, of the request URL (as sent) of
// an ERR. Squid keeps a helper's notes on the request, so a frontend's
// "acl b1 note bucket_ 1" and "cache_peer_access p1 allow b1" route by it.
#ifndef STOREKEY_KEY_BUCKET_H_
#define STOREKEY_KEY_BUCKET_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "helperkit/squid34_program.h"
#include "helperkit/squid34_protocol.h"

inline constexpr std::uint32_t kMaxBuckets = 4096;

std::uint64_t key_hash(std::string_view key);

// 1..buckets; buckets > 0.
std::uint32_t key_bucket(std::string_view key, std::uint32_t buckets);

// vandrel-storeid's --buckets N: without it (or with a value it cannot
// use) no note, and the replies are those of the program without it.
class KeyBuckets final : public Squid34Extension, public ReplyNote {
 public:
  Takes takes(std::string_view name) const override;
  bool apply(std::string_view name, std::string_view value, std::string* problem) override;
  std::string_view synopsis() const override;
  std::string_view option_lines() const override;
  std::string in_force() const override;
  const RewriteChain* tunnels() const override { return nullptr; }
  const ReplyNote* reply_note() const override { return buckets_ == 0 ? nullptr : this; }

  // Appends " bucket_=K".
  void append(std::string_view key, std::string* out) const override;

  std::uint32_t buckets() const { return buckets_; }

 private:
  std::uint32_t buckets_ = 0;  // 0: off
};

#endif  // STOREKEY_KEY_BUCKET_H_
