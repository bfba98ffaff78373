// vandrel's version listing: the 31 lines written for the version switch.
#ifndef STOREKEY_VERSION_TEXT_H_
#define STOREKEY_VERSION_TEXT_H_

#include <span>
#include <string_view>

std::span<const std::string_view> vandrel_version_text();

#endif  // STOREKEY_VERSION_TEXT_H_
