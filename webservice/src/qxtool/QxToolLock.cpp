/*
 * Owns the one mutex behind WithQxToolLock and copies QxToolDll's status text under it, turning a
 * null text into an empty string.
 */
#include "qxtool/QxToolLock.h"

#include "QxToolDll.h"

namespace sorvik::ws {

std::mutex& QxToolMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string TranslateReturnValue(int status) {
  return WithQxToolLock([status] {
    const char* text = _QxTranslateReturnValue(status);
    return std::string(text != nullptr ? text : "");
  });
}

}  // namespace sorvik::ws
