// The bucket of a store key (--buckets): a fixed function of the key's
// bytes, spread evenly, and the bucket_ note of the built vandrel-storeid.
#include "storekey/key_bucket.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "testing/subprocess.h"

namespace {

const std::string kStoreId = VANDREL_STOREID_PATH;

// Fixed values: a frontend of another build, machine or run (or a script
// that an administrator writes from the documented function) must route
// every key to the same parent.
TEST(KeyBucket, HashIsFixed) {
  struct Case {
    std::string key;
    std::uint64_t hash;
  };
  const std::vector<Case> cases = {
      {"", 0xefd01f60ba992926},
      {"a", 0x82a2a958a9bece5b},
      {std::string("\0\xff", 2), 0xacb64f88d28b68b8},
      {"http://youtube.vandrel/videoplayback?id=7c3ed5ac&itag=22", 0xd5f8184c5296d8d7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.hash, key_hash(c.key));
  }
}

// Every bucket gets its share of many similar keys (URLs that differ in a
// counter, as video IDs and parts do) and of a mixed corpus: within 8% of
// an even share, where 30,000 keys give a standard deviation of 1-2%.
TEST(KeyBucket, SpreadEvenly) {
  std::vector<std::string> similar;
  for (int i = 0; i < 30000; ++i) {
    similar.push_back("http://video.vandrel/id=" + std::to_string(i) + "&range=0-1048575");
  }
  std::vector<std::string> mixed;
  for (const CorpusEntry& entry : generate_corpus(7, 30000)) {
    mixed.push_back(entry.url);
  }
  for (const std::vector<std::string>* keys : {&similar, &mixed}) {
    for (const std::uint32_t n : {2U, 3U, 5U, 7U, 16U}) {
      SCOPED_TRACE(n);
      std::vector<std::size_t> counts(n + 1);
      for (const std::string& key : *keys) {
        const std::uint32_t b = key_bucket(key, n);
        ASSERT_GE(b, 1U);
        ASSERT_LE(b, n);
        ++counts[b];
      }
      const double even = static_cast<double>(keys->size()) / n;
      for (std::uint32_t b = 1; b <= n; ++b) {
        EXPECT_NEAR(even, static_cast<double>(counts[b]), even * 0.08) << "bucket " << b;
      }
    }
  }
}

// The note through the real program: an OK reply's bucket is its key's, so
// the URLs of one video on different hosts share it; an ERR's is its URL's.
// Without the option (or with a value it cannot use) the replies are those
// of the program without it.
TEST(KeyBucket, ProgramNotesTheKeysBucket) {
  const std::string a = "http://r1---sn-a.googlevideo.com/videoplayback?id=7c3ed5ac&itag=22";
  const std::string b = "http://r7---sn-b.googlevideo.com/videoplayback?itag=22&id=7c3ed5ac";
  const std::string other = "http://www.example.com/page";
  const std::string input = "1 " + a + " 10.0.0.1/- - GET\n2 " + b + " 10.0.0.1/- - GET\n3 " +
                            other + " 10.0.0.1/- - GET\n4 www.example.com:443 - - CONNECT\n";
  const Child::Result plain = run_program(kStoreId, {}, input);
  ASSERT_EQ(0, plain.exit_status);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < plain.out.size();) {
    const std::size_t end = plain.out.find('\n', at);
    lines.push_back(plain.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(4U, lines.size());
  const std::size_t quote = lines[0].find('"') + 1;
  const std::string key = lines[0].substr(quote, lines[0].find('"', quote) - quote);
  ASSERT_EQ(lines[0].substr(1), lines[1].substr(1)) << "one key for both URLs";
  ASSERT_EQ("3 ERR", lines[2]);

  const std::string bucket_of_key = " bucket_=" + std::to_string(key_bucket(key, 5));
  const std::string want = lines[0] + bucket_of_key + "\n" + lines[1] + bucket_of_key +
                           "\n3 ERR bucket_=" + std::to_string(key_bucket(other, 5)) +
                           "\n4 ERR bucket_=" +
                           std::to_string(key_bucket("www.example.com:443", 5)) + "\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--buckets", "5"}, {"--buckets=5"}}) {
    const Child::Result r = run_program(kStoreId, args, input);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(want, r.out);
    EXPECT_EQ("", r.err);
  }

  // Values it cannot use: one line for cache.log, then the replies without
  // a note (and --check fails on it).
  for (const std::string value : {"0", "4097", "x", "", "3 ", "-1", "99999999999"}) {
    SCOPED_TRACE(value);
    const Child::Result r = run_program(kStoreId, {"--buckets=" + value}, input);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(plain.out, r.out);
    EXPECT_NE(std::string::npos, r.err.find("vandrel-storeid: --buckets takes a number"));
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n'));
  }
}

// In emergency mode (a rule file that cannot be read) every reply is ERR and
// keeps the bucket of its URL: the frontend still routes every request.
TEST(KeyBucket, EmergencyRepliesKeepTheirBucket) {
  const std::string url = "http://r1---sn-a.googlevideo.com/videoplayback?id=7c3ed5ac&itag=22";
  const Child::Result r = run_program(
      kStoreId, {"--buckets", "3", "--rules", "/nonexistent/vandrel.rules"}, "4 " + url + "\n");
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("4 ERR rule_=emergency bucket_=" + std::to_string(key_bucket(url, 3)) + "\n", r.out);
}

TEST(KeyBucket, VersionShowsTheBuckets) {
  const Child::Result off = run_program(kStoreId, {"-v"}, "");
  const Child::Result on = run_program(kStoreId, {"-v", "--buckets", "3"}, "");
  EXPECT_EQ(std::string::npos, off.out.find("buckets"));
  const std::size_t first_line = off.out.find('\n') + 1;
  EXPECT_EQ(off.out.substr(0, first_line) +
                "buckets: 3 (bucket_=1..3, fmix64(FNV-1a-64(key)) mod N + 1)\n" +
                off.out.substr(first_line),
            on.out);
}

}  // namespace
