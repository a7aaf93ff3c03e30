// Where SorvikWS's console texts go: standard output while the program has
// a console, the diagnostics sink once it was released (-noConsole).
//
// Thread-safety: one thread (the program's main thread).
#ifndef SORVIK_WEBSERVICE_SERVICE_CONSOLE_H_
#define SORVIK_WEBSERVICE_SERVICE_CONSOLE_H_

#include <string>

namespace sorvik::ws {

class ServiceConsole {
 public:
  ServiceConsole() = default;
  ServiceConsole(const ServiceConsole&) = delete;
  ServiceConsole& operator=(const ServiceConsole&) = delete;

  // Writes `text` exactly as given (no line break added) and flushes it.
  void Print(const std::string& text);
  // From now on texts go to the diagnostics sink.
  void Release() { released_ = true; }
  bool Released() const { return released_; }

 private:
  bool released_ = false;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SERVICE_CONSOLE_H_
