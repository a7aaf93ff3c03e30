// The console dialog that adds, changes or deletes a user of the digest
// file (F8).
//
// Thread-safety: one thread (the console's).
#ifndef SORVIK_WEBSERVICE_DIGEST_EDITOR_H_
#define SORVIK_WEBSERVICE_DIGEST_EDITOR_H_

#include <functional>
#include <string>
#include <vector>

#include "program/ConsoleKeys.h"
#include "program/ServiceConsole.h"

namespace sorvik::ws {

// Lists `users` (as read at start-up), asks for a user name and a password
// twice (echoed as "*"; Backspace erases), and applies the change with
// ModifyDigestFile on `fullPath`; an empty password deletes the user. Every
// outcome is reported on `console` and ends with an empty line. The running
// server reads the file per request, so a change applies at once. The
// dialog is abandoned, changing nothing, when `stop` turns true or the
// input closes, and cancelled (saying so) with Escape.
void EditDigestFile(ConsoleKeys& keys, ServiceConsole& console, const std::string& fullPath,
                    const std::vector<std::string>& users, const std::function<bool()>& stop);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DIGEST_EDITOR_H_
