#include "storekey/version_text.h"

namespace {

// One line per service, in the listing's own order (not the chain's); the
// banner rule and Metacafe have no line.
constexpr std::string_view kVersionListing[] = {
    "vandrel v.5 (2012-04-24) by  vandrel.example.net",
    "===========",
    "-facebook fbcdn",
    "-facebook video",
    "-4shared download/img",
    "-speedtest",
    "-firefox",
    "-twitter image",
    "-youtube",
    "-google video",
    "-orkut img/static",
    "-ggpht",
    "-google gstatic",
    "-tumblr",
    "-blogspot",
    "-photobucket",
    "-avast",
    "-avg",
    "-vimeo",
    "-blip.tv",
    "-globo.com",
    "-mais.uol.com.br",
    "-redtube.com",
    "-porntube.com",
    "-pornhub.com",
    "-phncdn.com",
    "-xvideos.com",
    "-msn video",
    "-videobb.com",
    "-sourceforge.net",
    "===========",
};
static_assert(std::size(kVersionListing) == 31);

}  // namespace

std::span<const std::string_view> vandrel_version_text() { return kVersionListing; }
