#include "program/DigestEditor.h"

#include <openssl/crypto.h>

#include <optional>

#include "auth/DigestFile.h"
#include "startup/ServiceOptions.h"

namespace sorvik::ws {
namespace {

constexpr int kKeyWaitMs = 100;

// Terminals send one of these for the Backspace key.
bool IsBackspace(char c) { return c == 0x7f || c == 0x08; }

// Removes the last character of `text` (all bytes of a UTF-8 sequence, as
// the terminal showed it as one) and returns how many bytes it had.
size_t EraseLastCharacter(std::string& text) {
  size_t n = 0;
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    text.back() = '\0';
    text.pop_back();
    ++n;
    if ((last & 0xC0) != 0x80) break;
  }
  return n;
}

// A text typed up to Enter, echoed as typed or as "*"; Backspace erases
// the last character. nullopt when the dialog was abandoned or cancelled
// with Escape.
std::optional<std::string> ReadLine(ConsoleKeys& keys, ServiceConsole& console, bool hidden,
                                    const std::function<bool()>& stop) {
  std::string text;
  while (true) {
    if (stop() || keys.Closed()) {
      OPENSSL_cleanse(text.data(), text.size());
      return std::nullopt;
    }
    const KeyPress press = keys.ReadKey(kKeyWaitMs);
    // Escape leaves the dialog, not the service.
    if (press.key == ConsoleKey::kEscape) {
      OPENSSL_cleanse(text.data(), text.size());
      console.Print("\nCancelled, nothing changed.\n\n");
      return std::nullopt;
    }
    if (press.key == ConsoleKey::kEnter) {
      console.Print("\n");
      return text;
    }
    if (press.key == ConsoleKey::kCharacter && IsBackspace(press.character)) {
      // A hidden entry showed one "*" per byte.
      const size_t bytes = EraseLastCharacter(text);
      const size_t cells = hidden ? bytes : (bytes > 0 ? 1 : 0);
      std::string rubout;
      for (size_t k = 0; k < cells; ++k) rubout += "\b \b";
      if (!rubout.empty()) console.Print(rubout);
    } else if (press.key == ConsoleKey::kCharacter) {
      text += press.character;
      console.Print(hidden ? std::string("*") : std::string(1, press.character));
    }
  }
}

void Forget(std::optional<std::string>& secret) {
  if (secret) OPENSSL_cleanse(secret->data(), secret->size());
}

}  // namespace

void EditDigestFile(ConsoleKeys& keys, ServiceConsole& console, const std::string& fullPath,
                    const std::vector<std::string>& users, const std::function<bool()>& stop) {
  std::string listing = "\nAdd/change/delete user credentials in digest file (" + fullPath + "). Available users:\n";
  for (const std::string& user : users) listing += "\t" + user + "\n";
  console.Print(listing + "\n");

  console.Print("Enter user name: ");
  const std::optional<std::string> name = ReadLine(keys, console, false, stop);
  if (!name) return;
  if (name->empty()) {
    console.Print("Empty user name is not allowed, doing nothing.\n\n");
    return;
  }

  console.Print("Enter (new) password (empty to delete user): ");
  std::optional<std::string> password = ReadLine(keys, console, true, stop);
  if (!password) return;
  if (!password->empty()) {
    console.Print("Re-enter (new) password: ");
    std::optional<std::string> again = ReadLine(keys, console, true, stop);
    const bool abandoned = !again;
    const bool same = again && *again == *password;
    Forget(again);
    if (abandoned || !same) {
      Forget(password);
      if (!abandoned) console.Print("Entered passwords don't match, doing nothing.\n\n");
      return;
    }
  }

  const bool deleting = password->empty();
  const bool ok = ModifyDigestFile(fullPath, kAuthRealm, *name, *password);
  Forget(password);
  if (!ok) {
    console.Print("Failed to modify/create digest file\n\n");
  } else if (deleting) {
    console.Print("Successfully deleted user " + *name +
                  " from digest file or user didn't exist.\nThe change applies from the next request on\n\n");
  } else {
    // The server reads the digest file for every request.
    console.Print("Successfully added/modified password for user " + *name +
                  " in digest file\nThe change applies from the next request on; no restart is needed\n\n");
  }
}

}  // namespace sorvik::ws
