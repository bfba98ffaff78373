// The key recipes of vandrel: how the rest of a store key is built.
//
// A store key is "http://", the rule's key host, "/", and a rest taken from
// the request URL U with the URL toolkit. Components are copied byte for
// byte: nothing is decoded, escaped, trimmed or changed in case, and an
// empty component adds nothing while the fixed texts around it are still
// written. Every recipe takes U (which begins with "http://") and the key
// host, and yields the store key.
//
// In the examples K stands for the key host.
#ifndef STOREKEY_KEY_RECIPES_H_
#define STOREKEY_KEY_RECIPES_H_

#include <optional>
#include <string>
#include <string_view>

// Path key: the query-less path.
//   path_key("http://h/a/b.jpg?s=1", "K") == "http://K/a/b.jpg"
std::string path_key(std::string_view url, std::string_view host);

// Path-and-query key: the path with its query.
//   path_and_query_key("http://h/a/b.jpg?s=1", "K") == "http://K/a/b.jpg?s=1"
std::string path_and_query_key(std::string_view url, std::string_view host);

// File key: a fixed prefix (possibly empty) and the file name.
//   file_key("http://h/a/b.jpg?s=1", "K", "profile/") == "http://K/profile/b.jpg"
std::string file_key(std::string_view url, std::string_view host, std::string_view prefix);

// Folder key: a fixed prefix, folder 2, "/", the file name. The "/" is
// written even when folder 2 is empty.
//   folder_key("http://h/f1/f2/f3/pic.jpg", "K", "photos/") == "http://K/photos/f2/pic.jpg"
//   folder_key("http://h/f1/doc.pdf", "K", "")              == "http://K//doc.pdf"
std::string folder_key(std::string_view url, std::string_view host, std::string_view prefix);

// Offset key: the query-less path, the rule's separator, and the value of
// its offset parameter (the separator is written even when it is empty).
//   offset_key("http://h/a/clip.m4v?ec_seek=30&x=1", "K", "?start=", "ec_seek")
//       == "http://K/a/clip.m4v?start=30"
std::string offset_key(std::string_view url, std::string_view host,
                       std::string_view separator, std::string_view parameter);

// YouTube video key: "?id=" id video_id "&quality=" fmt itag
// "&redirect_counter=" redirect_counter st "&begin=" begin "&range=" range,
// each pair of values back to back, so a URL that carries one name of a pair
// gets the key of one that carries the other. The host and path stay out:
// the three path forms of one video share its key.
// Returns nothing (the URL is answered unchanged) when U contains "noflv="
// and not "ptk=", both plain substrings of the whole URL.
//   youtube_video_key("http://h/videoplayback?id=abc&itag=34&x=1", "K")
//       == "http://K/?id=abc&quality=34&redirect_counter=&begin=&range="
std::optional<std::string> youtube_video_key(std::string_view url, std::string_view host);

// Videobb key: "?id=" v "&quality=" r "&start=" start.
//   videobb_key("http://h/s", "K") == "http://K/?id=&quality=&start="
std::string videobb_key(std::string_view url, std::string_view host);

// Stream key: folders 4 to 7 and the file name, "/"-separated, then "?fs="
// and the value of fs. It spells the offset key of the video rule whose key
// host it shares, so a stream and a video request for one file share a key.
//   stream_key("http://h/f1/f2/f3/f4/f5/f6/f7/clip.flv?fs=30&x=1", "K")
//       == "http://K/f4/f5/f6/f7/clip.flv?fs=30"
std::string stream_key(std::string_view url, std::string_view host);

#endif  // STOREKEY_KEY_RECIPES_H_
