/*
 * Cuts pieces out of a request URL with the URL toolkit and writes them, behind a key host, as a
 * store key. Each recipe only lists its pieces and the fixed texts between them; store_key does
 * the writing, so keys begin alike whatever the recipe. The pieces are views, so nothing is built
 * up before the final append.
 */
#include "storekey/key_recipes.h"

#include <initializer_list>
#include <iterator>

#include "helperkit/url_toolkit.h"

namespace {

// "http://", the key host, "/", and the components of the rest, in order.
void store_key(std::string_view host, std::initializer_list<std::string_view> rest,
               std::string* key) {
  // Appends without clearing, so the caller decides what stands before the key.
  key->append("http://").append(host).push_back('/');
  for (std::string_view part : rest) {
    key->append(part);
  }
}

}  // namespace

void path_key(std::string_view url, std::string_view host, std::string* key) {
  // 'Y' drops the query, and the path comes without its leading slash, which store_key has written
  // already.
  store_key(host, {get_path(url, 'Y')}, key);
}

void path_and_query_key(std::string_view url, std::string_view host, std::string* key) {
  store_key(host, {get_path(url, 'N')}, key);
}

void file_key(std::string_view url, std::string_view host, std::string_view prefix,
              std::string* key) {
  store_key(host, {prefix, get_filename(url)}, key);
}

void folder_key(std::string_view url, std::string_view host, std::string_view prefix,
                std::string* key) {
  store_key(host, {prefix, get_foldername(url, 2), "/", get_filename(url)}, key);
}

void offset_key(std::string_view url, std::string_view host, std::string_view separator,
                std::string_view parameter, std::string* key) {
  store_key(host, {get_path(url, 'Y'), separator, get_var(url, parameter)}, key);
}

bool youtube_video_key(std::string_view url, std::string_view host, std::string* key) {
  // Substring tests over the whole URL, not parameter look-ups: "ptk=" is
  // also found at the end of a longer parameter name.
  if (url.find("noflv=") != std::string_view::npos && url.find("ptk=") == std::string_view::npos) {
    // Leaves before anything is written, so *key stays as it came.
    return false;
  }
  // The order here fixes v[0] to v[7] below: fmt is v[2] and itag v[3], so "itag=34&fmt=5" gives
  // "&quality=534" whatever the order in the URL.
  static constexpr std::string_view kNames[] = {"id", "video_id", "fmt", "itag", "redirect_counter", "st",
                                                "begin", "range"};
  std::string_view v[std::size(kNames)];
  get_vars(url, kNames, v);
  store_key(host,
            {"?id=", v[0], v[1], "&quality=", v[2], v[3], "&redirect_counter=", v[4], v[5],
             "&begin=", v[6], "&range=", v[7]},
            key);
  return true;
}

void videobb_key(std::string_view url, std::string_view host, std::string* key) {
  static constexpr std::string_view kNames[] = {"v", "r", "start"};
  std::string_view v[std::size(kNames)];
  get_vars(url, kNames, v);
  store_key(host, {"?id=", v[0], "&quality=", v[1], "&start=", v[2]}, key);
}

void stream_key(std::string_view url, std::string_view host, std::string* key) {
  // Folders are counted from 1, so the first three are dropped.
  store_key(host,
            {get_foldername(url, 4), "/", get_foldername(url, 5), "/", get_foldername(url, 6), "/",
             get_foldername(url, 7), "/", get_filename(url), "?fs=", get_var(url, "fs")},
            key);
}
