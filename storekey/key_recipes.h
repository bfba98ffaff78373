// The key recipes of vandrel: how the rest of a store key is built.
//
// A store key is "http://", the rule's key host, "/", and a rest taken from
// the request URL U with the URL toolkit. Components are copied byte for
// byte: nothing is decoded, escaped, trimmed or changed in case, and an
// empty component adds nothing while the fixed texts around it are still
// written. Every recipe takes U (which begins with "http://") and the key
// host, and appends the store key to `*key` (the chain hands it an empty
// string whose memory serves every request).
//
// In the examples K stands for the key host, and `key` is empty before.
#ifndef STOREKEY_KEY_RECIPES_H_
#define STOREKEY_KEY_RECIPES_H_

#include <string>
#include <string_view>

// Path key: the query-less path.
//   path_key("http://h/a/b.jpg?s=1", "K", &key)  ->  key == "http://K/a/b.jpg"
void path_key(std::string_view url, std::string_view host, std::string* key);

// Path-and-query key: the path with its query.
//   path_and_query_key("http://h/a/b.jpg?s=1", "K", &key)  ->  key == "http://K/a/b.jpg?s=1"
void path_and_query_key(std::string_view url, std::string_view host, std::string* key);

// File key: a fixed prefix (possibly empty) and the file name.
//   file_key("http://h/a/b.jpg?s=1", "K", "profile/", &key)  ->  key == "http://K/profile/b.jpg"
void file_key(std::string_view url, std::string_view host, std::string_view prefix,
              std::string* key);

// Folder key: a fixed prefix, folder 2, "/", the file name. The "/" is
// written even when folder 2 is empty.
//   folder_key("http://h/f1/f2/f3/pic.jpg", "K", "photos/", &key)  ->  key ==
//   "http://K/photos/f2/pic.jpg" folder_key("http://h/f1/doc.pdf", "K", "", &key)               ->
//   key == "http://K//doc.pdf"
void folder_key(std::string_view url, std::string_view host, std::string_view prefix,
                std::string* key);

// Offset key: the query-less path, the rule's separator, and the value of
// its offset parameter (the separator is written even when it is empty).
//   offset_key("http://h/a/clip.m4v?ec_seek=30&x=1", "K", "?start=", "ec_seek", &key)
//       ->  key == "http://K/a/clip.m4v?start=30"
void offset_key(std::string_view url, std::string_view host, std::string_view separator,
                std::string_view parameter, std::string* key);

// YouTube video key: "?id=" id video_id "&quality=" fmt itag
// "&redirect_counter=" redirect_counter st "&begin=" begin "&range=" range,
// each pair of values back to back, so a URL that carries one name of a pair
// gets the key of one that carries the other. The host and path stay out:
// the three path forms of one video share its key.
// Returns false and appends nothing (the URL is answered unchanged) when U
// contains "noflv=" and not "ptk=", both plain substrings of the whole URL.
//   youtube_video_key("http://h/videoplayback?id=abc&itag=34&x=1", "K", &key) == true
//       ->  key == "http://K/?id=abc&quality=34&redirect_counter=&begin=&range="
bool youtube_video_key(std::string_view url, std::string_view host, std::string* key);

// Videobb key: "?id=" v "&quality=" r "&start=" start.
//   videobb_key("http://h/s", "K", &key)  ->  key == "http://K/?id=&quality=&start="
void videobb_key(std::string_view url, std::string_view host, std::string* key);

// Stream key: folders 4 to 7 and the file name, "/"-separated, then "?fs="
// and the value of fs. It spells the offset key of the video rule whose key
// host it shares, so a stream and a video request for one file share a key.
//   stream_key("http://h/f1/f2/f3/f4/f5/f6/f7/clip.flv?fs=30&x=1", "K", &key)
//       ->  key == "http://K/f4/f5/f6/f7/clip.flv?fs=30"
void stream_key(std::string_view url, std::string_view host, std::string* key);

#endif  // STOREKEY_KEY_RECIPES_H_
