// brenvik's version banner: the nine lines written for the version switch.
#ifndef SAFESEARCH_VERSION_TEXT_H_
#define SAFESEARCH_VERSION_TEXT_H_

#include <span>
#include <string_view>

std::span<const std::string_view> brenvik_version_text();

#endif  // SAFESEARCH_VERSION_TEXT_H_
