// Fuzz target: vandrel's store-key rule chain.
//
// The input is split into lines as the line reader splits its input, and
// each line is a request URL ("http://" is put in front when it does not
// begin with it, since the loop hands the chain only such URLs). For every
// URL:
//   - the compiled chain and the plain chain (every test by regexMatch)
//     agree on the deciding rule, on whether the URL changed and on the reply;
//   - a changed reply is the replacement banner image for banner_swap, and
//     otherwise a store key "http://" + the key host of the deciding rule
//     (written out here independently, not taken from the
//     chain) + "/" + a rest;
//   - an unchanged result names no rule or one of the chain's rules;
//   - a reply holds no newline, so the loop always writes exactly one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "fuzz/fuzz_support.h"
#include "helperkit/url_toolkit.h"
#include "storekey/store_key_chain.h"

namespace {

struct KeyHost {
  std::string_view rule;  // the rule or group member that decides
  std::string_view host;  // "" for the banner rule, whose reply is an image URL
};

// clang-format off
constexpr KeyHost kKeyHosts[] = {
  {"facebook_photo",    "facebook.photo.vandrel"},
  {"youtube_video",     "youtube.video.vandrel"},
  {"banner_swap",       ""},
  {"facebook_video",    "facebook.video.xCache"},
  {"fourshared_file",   "4shared.xCache"},
  {"speedtest_probe",   "speedtest.xCache"},
  {"firefox_installer", "firefox.xCache"},
  {"twitter_image",     "youtube.thumbnail.vandrel"},
  {"orkut_image",       "orkut.image.vandrel"},
  {"youtube_thumbnail", "youtube.thumbnail.vandrel"},
  {"google_photo",      "google.photo.vandrel"},
  {"google_thumbnail",  "google.thumbnail.vandrel"},
  {"tumblr_media",      "tumblr.media.vandrel"},
  {"photobucket_image", "photobucket.image.vandrel"},
  {"blogspot_image",    "blogspot.image.vandrel"},
  {"avast_update",      "avast.update.vandrel"},
  {"avg_update",        "avg.update.vandrel"},
  {"vimeo_video",       "vimeo.video.vandrel"},
  {"metacafe_video",    "metacafe.video.vandrel"},
  {"bliptv_video",      "bliptv.video.vandrel"},
  {"globo_video",       "globo.video.vandrel"},
  {"uol_media",         "uol.media.vandrel"},
  {"porntube_video",    "porntube.video.vandrel"},
  {"redtube_media",     "redtube.media.vandrel"},
  {"xvideos_video",     "xvideos.video.vandrel"},
  {"pornhub_image",     "pornhub.image.vandrel"},
  {"pornhub_video",     "pornhub.video.vandrel"},
  {"tube8_image",       "tube8.image.vandrel"},
  {"keezmovies_media",  "keezmovies.media.vandrel"},
  {"extremetube_media", "extremetube.media.vandrel"},
  {"spankwire_media",   "spankwire.media.vandrel"},
  {"pornhub_stream",    "pornhub.video.vandrel"},
  {"msn_video",         "msn.video.vandrel"},
  {"videobb_video",     "videobb.video.vandrel"},
  {"sourceforge_file",  "sourceforge.file.vandrel"},
};
// clang-format on

const KeyHost* key_host_of(std::string_view rule) {
  for (const KeyHost& k : kKeyHosts) {
    if (k.rule == rule) {
      return &k;
    }
  }
  return nullptr;
}

bool is_chain_rule(std::string_view name) {
  if (name == "pornhub_cdn_group") {
    return true;  // a group claims without a member deciding
  }
  return key_host_of(name) != nullptr;
}

// One request URL.
void check_url(std::string_view line) {
  const std::string url =
      line.starts_with("http://") ? std::string(line) : "http://" + std::string(line);
  const Rewrite fast = same_as_plain(rewrite_store_key, rewrite_store_key_plain, url);

  if (!fast.changed) {
    fuzz_check(fast.rule.empty() || is_chain_rule(fast.rule), "an unchanged URL names a chain rule",
               url);
    return;
  }
  const KeyHost* key = key_host_of(fast.rule);
  fuzz_check(key != nullptr, "a changed URL names a rule with a key", url);
  if (key->host.empty()) {
    fuzz_check(fast.reply == VANDREL_BANNER_IMAGE, "the banner rule answers the image URL", url);
  } else {
    const std::string prefix = "http://" + std::string(key->host) + "/";
    fuzz_check(fast.reply.starts_with(prefix), "a store key begins with the rule's key host", url);
  }
  fuzz_check(fast.reply.find('\n') == std::string::npos, "a reply is one line", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string_view line :
       lines_of(std::string_view(reinterpret_cast<const char*>(data), size))) {
    check_url(line);
  }
  return 0;
}
