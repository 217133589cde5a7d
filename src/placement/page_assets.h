// The page's style sheet and script, made from map_page.css and map_page.js
// when the program is built.
#pragma once

namespace hc {

extern const char* const MAP_PAGE_CSS;
extern const char* const MAP_PAGE_JS;

}  // namespace hc
