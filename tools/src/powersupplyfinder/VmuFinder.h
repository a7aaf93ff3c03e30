// Finding the networked power supply by its UDP announcements.
//
// A network concern inside the spectrum-tool library: the finder's export
// _QxFindVmuIp (include/QxVmuFinder.h) is one of QxToolDll's, so it lives
// here and not beside the power-supply client that SorvikDll takes in.
//
// The device announces itself with datagrams to port 49160 holding the
// text: a 12-character lead-in, its name, " is on IP ", its address text,
// " (", a further field, ")". The finder listens passively on that port
// until the wanted name is heard or a time-out passes.
//
// Announcements carry no proof of origin, and the first match wins, so an
// announcement is taken only when it comes from the address it announces;
// others are skipped with a diagnostic line.
//
// Port 49160 is fixed. Every call opens and closes its own socket, bound
// with address reuse so several listeners may share the port; a unicast
// datagram then reaches only one of them.
//
// Thread-safety: calls share no state; each blocks its caller.
#ifndef SORVIK_TOOLS_VMU_FINDER_H_
#define SORVIK_TOOLS_VMU_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "QxRetVal.h"

namespace sorvik::tools {

constexpr uint16_t kVmuAnnouncementPort = 49160;
// Datagrams of this size or more are not announcements.
constexpr size_t kVmuAnnouncementBufferSize = 1024;

struct VmuAnnouncement {
  std::string name;
  std::string ipText;
};

// The name and address text of one datagram of `size` bytes, whose text ends
// at its first NUL (bytes after it are ignored) or at its end; nullopt when
// it does not have the announcement form: size of kVmuAnnouncementBufferSize
// or more, "is on IP" missing from the text or leaving no name after the
// lead-in, no "(" after the address, or an empty address.
std::optional<VmuAnnouncement> ParseVmuAnnouncement(const char* data, size_t size);

// Listens on port 49160 until an announcement of exactly `deviceName` (case
// counts) comes from the address it announces, or `timeoutMs` passed (waits
// of 100 ms each, so at most about timeoutMs + 100 ms). Returns the address
// text, or empty when the device was not heard, at once for a time-out of 0
// or less, and when the socket cannot be made or bound (with a line).
std::string ListenForVmuAnnouncement(const std::string& deviceName, int timeoutMs);

// The IP text of `deviceName` in ipText, which is first zero-filled for
// *length bytes. Returns 4 with *length = the text's length without its NUL;
// 9 with *length = the size needed (NUL included) when *length is smaller;
// 8 with *length = 0 when the device was not heard; 5 for a null argument or
// a negative *length.
QxRetVal FindVmuIp(const char* deviceName, int timeoutMs, int* length, char* ipText);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_VMU_FINDER_H_
