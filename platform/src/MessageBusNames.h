// Names inside the bus folder, shared by the folder functions and the
// endpoints.
#ifndef SORVIK_PLATFORM_MESSAGE_BUS_NAMES_H_
#define SORVIK_PLATFORM_MESSAGE_BUS_NAMES_H_

#include <string>
#include <string_view>

#include "platform/MessageBus.h"

namespace sorvik::platform::bus {

// Bit 0 of a handle marks a top-level endpoint.
inline constexpr BusHandle kTopLevelBit = 1;

// The entry name of an endpoint: "h" and eight upper-case hexadecimal digits.
std::string EndpointName(BusHandle handle);
// The handle of an entry name made by EndpointName; 0 for any other name.
BusHandle HandleOfName(std::string_view name);

// Checks the bus folder as EnsureMessageBusFolder does, without making it.
bool CheckFolder(const std::string& folder);

}  // namespace sorvik::platform::bus

#endif  // SORVIK_PLATFORM_MESSAGE_BUS_NAMES_H_
