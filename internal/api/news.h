#pragma once
// The pieces of the news card that tests look at one by one.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace api {

// One news card.
struct newsItem {
  std::string title, summary, url, image, date;
};

// Markup to plain text: tags become blanks, six entities are replaced one
// after the other, runs of white space collapse.
std::string stripTags(std::string_view s);
// The six entities of an attribute value, replaced in one pass.
std::string htmlUnescape(std::string_view s);
// A site-relative address made absolute on the official site.
std::string absURL(std::string_view u);
// yyyy-mm-dd as yyyymmdd; -1 for anything else.
std::int64_t dateKey(std::string_view d);
// A card's teaser: the first non-empty paragraph of its blurb, else of the card.
std::string pickSummary(std::string_view piece);
// One article's publication date (local time, yyyy-mm-dd).
util::Result<std::string> fetchDate(const std::string& url);
// The newest of the first six cards of the article list.
util::Result<newsItem> fetchNews();
// Forgets the cached card.
void resetNewsCacheForTests();

}  // namespace api
