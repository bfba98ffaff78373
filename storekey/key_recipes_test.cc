/*
 * Checks the key recipes against literal keys, calling them directly and not through the rule
 * table. Most tests are tables of a URL and the text expected after the key host; key_of runs a
 * recipe on a fresh string, and expect_rests walks a table with it. The YouTube recipe is called
 * on its own, because it returns a bool that must be checked together with the string.
 */
#include "storekey/key_recipes.h"

#include <string>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// In every case the key host is "K", so a key reads "http://K/" + rest.
struct KeyCase {
  std::string url;
  // What follows the slash after the key host; a rest that itself begins with "/" means that the
  // first component is empty.
  std::string rest;
};

// The key that `recipe` appends to an empty string.
template <typename... Args>
std::string key_of(void (*recipe)(Args...), std::string_view url, auto... rest) {
  // Args comes from the recipe's own signature, and `rest` holds what stands between the host and
  // the output string, so one helper serves recipes with none, one or two extra arguments. It
  // takes only recipes that return void.
  std::string key;
  recipe(url, "K", rest..., &key);
  return key;
}

// Takes a plain function pointer, so the lambdas passed here must capture nothing.
void expect_rests(const KeyCase* begin, const KeyCase* end,
                  std::string (*recipe)(std::string_view url)) {
  for (const KeyCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->url);
    EXPECT_EQ("http://K/" + c->rest, recipe(c->url));
  }
}

TEST(SimpleKeys, PathPathAndQueryFile) {
  const std::string url = "http://h/a/b.jpg?s=1";
  EXPECT_EQ("http://K/a/b.jpg", key_of(path_key, url));
  EXPECT_EQ("http://K/a/b.jpg?s=1", key_of(path_and_query_key, url));
  // The prefix brings its own slash; file_key puts none between it and the file name.
  EXPECT_EQ("http://K/profile/b.jpg", key_of(file_key, url, "profile/"));
  EXPECT_EQ("http://K/b.jpg", key_of(file_key, url, ""));
  // nothing found: the key is the key host alone
  EXPECT_EQ("http://K/", key_of(path_key, "http://h"));
  // A path that ends in "/" has no file name, so only the host part is left.
  EXPECT_EQ("http://K/", key_of(file_key, "http://h/a/", ""));
  // bytes are copied as they are
  EXPECT_EQ("http://K/a%2Fb/\xff\0c"s, key_of(path_key, "http://h/a%2Fb/\xff\0c?x"s));
  // the key is appended to what the string holds
  std::string key = "x";
  path_key(url, "K", &key);
  EXPECT_EQ("xhttp://K/a/b.jpg", key);
}

TEST(YoutubeVideoKey, ThirteenComponents) {
  const KeyCase cases[] = {
      {"http://h/videoplayback?id=abc&itag=34&x=1",
       "?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://h/get_video?video_id=abc&fmt=34&y=2",
       "?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://h/videoplayback?id=abc&itag=34&range=0-999&begin=0&redirect_counter=1",
       "?id=abc&quality=34&redirect_counter=1&begin=0&range=0-999"},
      // "ptk=" cancels the pass-through, also inside a longer name
      {"http://h/videoplayback?id=abc&itag=34&noflv=1&ptk=p",
       "?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://h/videoplayback?id=abc&noflv=1&aptk=1",
       "?id=abc&quality=&redirect_counter=&begin=&range="},
      {"http://h/videoplayback?id=abc&itag=34&NOFLV=1",
       "?id=abc&quality=34&redirect_counter=&begin=&range="},
      // both names of a pair: the first-named first
      {"http://h/videoplayback?itag=34&fmt=5&id=abc",
       "?id=abc&quality=534&redirect_counter=&begin=&range="},
      {"http://h/videoplayback?st=9&redirect_counter=2&video_id=v&id=i",
       "?id=iv&quality=&redirect_counter=29&begin=&range="},
      // none of the eight parameters
      {"http://h/videoplayback?xid=1",
       "?id=&quality=&redirect_counter=&begin=&range="},
      // a bare parameter is its own value; names match with case
      {"http://h/videoplayback?id=abc&begin",
       "?id=abc&quality=&redirect_counter=&begin=begin&range="},
      {"http://h/videoplayback?ID=abc&vid=x&id=",
       "?id=&quality=&redirect_counter=&begin=&range="},
      // values are copied byte for byte
      {"http://h/videoplayback?id=a%26b=c?d/e&itag=1",
       "?id=a%26b=c?d/e&quality=1&redirect_counter=&begin=&range="},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string key;
    EXPECT_TRUE(youtube_video_key(c.url, "K", &key));
    EXPECT_EQ("http://K/" + c.rest, key);
  }
}

TEST(YoutubeVideoKey, PassThrough) {
  // The text counts wherever it stands: with a value, with an empty one, and even inside the host
  // name, since the recipe searches the whole URL.
  const std::string urls[] = {
      "http://h/videoplayback?id=abc&itag=34&noflv=1",
      "http://h/videoplayback?noflv=&id=abc",
      "http://noflv=.h/videoplayback?id=abc",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::string key;
    EXPECT_FALSE(youtube_video_key(url, "K", &key));
    // A refusal must leave no half-written key behind.
    EXPECT_EQ("", key);
  }
}

TEST(OffsetKey, SeparatorAndParameter) {
  struct Case {
    std::string separator;
    std::string parameter;
    std::string url;
    std::string rest;
  };
  // The separator is the rule's text and need not name the parameter: "ec_seek=30" is written
  // "?start=30". Of a repeated parameter the last one counts, so "start=10&x=1&start=20" gives 20.
  const Case cases[] = {
      {"?start=", "fs",      "http://h/a/b/clip.flv?fs=120&x=1",         "a/b/clip.flv?start=120"},
      {"?fs=",    "fs",      "http://h/a/b/clip.flv?fs=120&x=1",         "a/b/clip.flv?fs=120"},
      {"?start=", "ec_seek", "http://h/a/clip.m4v?ec_seek=30&x=1",       "a/clip.m4v?start=30"},
      {"?start=", "start",   "http://h/video/clip.m4v?x=1",              "video/clip.m4v?start="},
      {"?start=", "start",   "http://h/video/clip.m4v?start=10&x=1&start=20", "video/clip.m4v?start=20"},
      {"?fs=",    "fs",      "http://h/a/clip.flv",                      "a/clip.flv?fs="},
      {"?start=", "start",   "http://h",                                 "?start="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ("http://K/" + c.rest, key_of(offset_key, c.url, c.separator, c.parameter));
  }
}

TEST(VideobbKey, ThreeValues) {
  const KeyCase cases[] = {
      {"http://h/s?v=abc&r=2&start=60&x=1", "?id=abc&quality=2&start=60"},
      {"http://h/s",                        "?id=&quality=&start="},
      {"http://h/s?r=1&v=a&v=b",            "?id=b&quality=1&start="},
  };
  expect_rests(std::begin(cases), std::end(cases),
               [](std::string_view url) { return key_of(videobb_key, url); });
}

TEST(FolderKey, SecondFolderAndFileName) {
  // The first folder is the one after the host, so "hphotos-ak-abcd" is folder 1 and f2 is the one
  // taken; f3 is dropped.
  const KeyCase photos[] = {
      {"http://h/hphotos-ak-abcd/f2/f3/pic.jpg?x=1", "photos/f2/pic.jpg"},
      {"http://h/hphotos-ak-abcd/pic.jpg",           "photos//pic.jpg"},
  };
  expect_rests(std::begin(photos), std::end(photos),
               [](std::string_view url) { return key_of(folder_key, url, "photos/"); });
  // With an empty prefix the rest begins with folder 2. In "f1/f2?x=/y/z" the path ends at "?", so
  // f2 is the file name and folder 2 is empty; in "f1/f2/" it is the other way round.
  const KeyCase files[] = {
      {"http://h/f1/f2/doc.pdf",   "f2/doc.pdf"},
      {"http://h/f1/doc.pdf",      "/doc.pdf"},
      // a "/" in the query separates nothing
      {"http://h/f1/f2?x=/y/z",    "/f2"},
      {"http://h/f1//pic.jpg",     "/pic.jpg"},
      {"http://h/f1/f2/",          "f2/"},
      {"http://h",                 "/"},
  };
  expect_rests(std::begin(files), std::end(files),
               [](std::string_view url) { return key_of(folder_key, url, ""); });
}

TEST(StreamKey, FoldersFourToSeven) {
  // Folders past the seventh are dropped, and missing ones leave their slashes: with f1 to f5
  // only, folders 6 and 7 are empty and "f4/f5/" is followed by two bare slashes.
  const KeyCase cases[] = {
      {"http://h/f1/f2/f3/f4/f5/f6/f7/clip.flv?fs=30&x=1",    "f4/f5/f6/f7/clip.flv?fs=30"},
      {"http://h/f1/f2/f3/f4/f5/f6/f7/f8/clip.flv?fs=30",     "f4/f5/f6/f7/clip.flv?fs=30"},
      {"http://h/f1/f2/f3/f4/f5/clip.flv?fs=30",              "f4/f5///clip.flv?fs=30"},
      {"http://h/clip.flv?fs=3",                              "////clip.flv?fs=3"},
  };
  expect_rests(std::begin(cases), std::end(cases),
               [](std::string_view url) { return key_of(stream_key, url); });
}

}  // namespace
