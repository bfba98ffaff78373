#include "safesearch/version_text.h"

namespace {

// Tabs and spaces as they stand: lines 4 to 7 begin with three tabs, line 8
// with two spaces, two tabs and eight spaces.
constexpr std::string_view kVersionBanner[] = {
    "Brenvik v1 (2012-3-31)  by http://brenvik.example.net",
    "=========================================================",
    "Rewriter SafeSearch squid/lusca support for searchengine :",
    "\t\t\tgoogle",
    "\t\t\tyahoo",
    "\t\t\tbing",
    "\t\t\tyoutube",
    "  \t\t        ask.com",
    "======= More information at http://forum.brenvik.example.net =======",
};
static_assert(std::size(kVersionBanner) == 9);

}  // namespace

std::span<const std::string_view> brenvik_version_text() { return kVersionBanner; }
