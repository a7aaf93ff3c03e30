// Opens a URL in the desktop's default browser through `xdg-open`, run
// directly (no shell), with the URL as its only argument.
//
// Thread-safety: any thread.
#ifndef SORVIK_WEBSERVICE_BROWSER_LAUNCHER_H_
#define SORVIK_WEBSERVICE_BROWSER_LAUNCHER_H_

#include <string>

namespace sorvik::ws {

// Starts `xdg-open url` (found on PATH) and returns at once; the child is
// reaped in the background. Returns an empty text on success, else one
// line saying why the URL was not opened (ending in "\n").
std::string OpenInBrowser(const std::string& url);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_BROWSER_LAUNCHER_H_
