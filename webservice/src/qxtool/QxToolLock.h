// The one process-wide lock of SorvikWS's calls into QxToolDll.
//
// QxToolDll keeps shared state between calls (the text buffer of the status
// texts, the current mass calibration), so every call of SorvikWS into it,
// and into SorvikDll's axis export that calls it, runs under this lock, and
// a returned text is copied before the lock is released. Calls into the
// rest of SorvikDll take no lock of SorvikWS. Its folder sits at the bottom
// of the layers, below json/, because every reply's status text (AddStatus)
// is taken under it, besides the calls of the methods and of the push.
//
// Thread-safety: any thread. Not recursive: the function run under the lock
// must not take it again.
#ifndef SORVIK_WEBSERVICE_QX_TOOL_LOCK_H_
#define SORVIK_WEBSERVICE_QX_TOOL_LOCK_H_

#include <mutex>
#include <string>

namespace sorvik::ws {

std::mutex& QxToolMutex();

// Runs `call` while holding the lock and returns what it returns.
template <typename F>
decltype(auto) WithQxToolLock(F&& call) {
  std::lock_guard<std::mutex> lock(QxToolMutex());
  return call();
}

// The text of status `status` from QxToolDll, copied under the lock.
std::string TranslateReturnValue(int status);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_QX_TOOL_LOCK_H_
