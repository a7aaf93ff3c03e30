// Text placed into the HTML pages that SorvikWS composes.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_HTML_TEXT_H_
#define SORVIK_WEBSERVICE_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace sorvik::ws {

// `text` with & < > " ' replaced by their character references, so that
// text a client chose (a file name, a user agent) shows as text and never
// becomes markup, in element content and in quoted attribute values alike.
std::string HtmlEscape(std::string_view text);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_HTML_TEXT_H_
