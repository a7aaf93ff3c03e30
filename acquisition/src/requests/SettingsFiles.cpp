// Settings files of the recorder (load, save) and its configuration windows.
#include <cstring>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// The name used when the caller gives a null or empty path; neither request checks this name's
// folder or whether the file exists, so only the recorder's echo judges it.
constexpr const char* kDefaultSettingsFile = "QxApiTmpIni.ini";
// The field holds 256 bytes; one is the terminating NUL and the copy bound
// keeps one more free. A longer path would reach the recorder cut short,
// naming another file, so it is refused.
constexpr size_t kMaxPathChars = sizeof(SharedMemoryDescriptor{}.chIniFileName) - 2;

// A null pointer and an empty string both count as no path given.
bool Given(const char* path) { return path != nullptr && path[0] != '\0'; }

// The recorder's copy of the name, read back after the hand-shake; strnlen stops at the field's
// size, so a field without a NUL still gives at most sizeof bytes.
std::string Echo(const SharedMemoryDescriptor& d) {
  return std::string(d.chIniFileName, strnlen(d.chIniFileName, sizeof d.chIniFileName));
}

// The load is refused while an acquisition runs. The check refuses an overlong name with QxError,
// and a given path with a folder part whose file is missing with QxFileNotFound. It then unmaps
// the buffers before the fields are written.
int32_t LoadIniFile(const char* path) {
  const std::string name = Given(path) ? std::string(path) : std::string(kDefaultSettingsFile);
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.check = [&](UpdateThread& ctx) {
    if (name.size() > kMaxPathChars) return int32_t{QxError};
    // A bare file name with no folder part skips the existence test here; only the echo decides
    // its result.
    if (Given(path) && !FolderOfPath(name).empty() && !FileExists(name)) return int32_t{QxFileNotFound};
    if (ctx.BuffersMapped()) ctx.UnMapBuffers();
    return int32_t{QxSuccess};
  };
  spec.write = [&](SharedMemoryDescriptor& d) {
    CopyField(d.chIniFileName, sizeof d.chIniFileName, name.c_str());
    return int32_t{QxSuccess};
  };
  spec.handshake.event = EventId::kLoadInifileEvent;
  spec.handshake.poll = kPoll5;
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxLoadIniFile function\n";
  // A null descriptor means the mailbox could not be had for the read-back, and it reads as
  // success. An echo that differs from the name sent gives QxFileNotFound.
  spec.read = [&](const SharedMemoryDescriptor* d) {
    if (d == nullptr) return int32_t{QxSuccess};
    return Echo(*d) == name ? int32_t{QxSuccess} : int32_t{QxFileNotFound};
  };
  return RunRequest(spec);
}

// Unlike the load, the save tests only that the folder exists, since the file may be new. It logs
// each refusal, resets the event on a time-out, and answers a mismatched echo with QxError rather
// than QxFileNotFound.
int32_t SaveIniFile(const char* path) {
  const std::string name = Given(path) ? std::string(path) : std::string(kDefaultSettingsFile);
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.check = [&](UpdateThread&) {
    if (name.size() > kMaxPathChars) {
      platform::DebugOutput("SorvikDll::QxSaveIniFile: ini file path is too long!\n");
      platform::DebugOutput(name);
      return int32_t{QxError};
    }
    if (Given(path)) {
      const std::string folder = FolderOfPath(name);
      if (!folder.empty() && !FolderExists(folder)) {
        platform::DebugOutput("SorvikDll::QxSaveIniFile: specified folder does not exist!\n");
        platform::DebugOutput(folder);
        return int32_t{QxFileNotFound};
      }
    }
    return int32_t{QxSuccess};
  };
  spec.write = [&](SharedMemoryDescriptor& d) {
    CopyField(d.chIniFileName, sizeof d.chIniFileName, name.c_str());
    return int32_t{QxSuccess};
  };
  spec.handshake.event = EventId::kSaveInifileEvent;
  spec.handshake.poll = kPoll5;
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxSaveIniFile function\n";
  // The time-out log adds the path as a second line only when the caller gave one, not for the
  // default name.
  if (Given(path)) spec.handshake.timeoutSecondLine = name;
  // A timed-out save leaves its event reset; a timed-out load leaves it set.
  spec.handshake.resetOnTimeout = true;
  spec.read = [&](const SharedMemoryDescriptor* d) {
    if (d == nullptr) return int32_t{QxSuccess};
    const std::string echo = Echo(*d);
    if (echo == name) return int32_t{QxSuccess};
    platform::DebugOutput("SorvikDll::QxSaveIniFile: missmatch in file names (" + echo + " vs. " + name + ")\n");
    return int32_t{QxError};
  };
  return RunRequest(spec);
}

// The page index travels in AttributeInt. kNoPoll sets the event and returns at once, so QxSuccess
// does not mean the window was shown. The buffers are unmapped without the BuffersMapped test that
// the load makes.
int32_t ShowConfigWindow(int32_t page) {
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.check = [](UpdateThread& ctx) {
    ctx.UnMapBuffers();
    return int32_t{QxSuccess};
  };
  spec.write = [page](SharedMemoryDescriptor& d) {
    d.AttributeInt = page;
    return int32_t{QxSuccess};
  };
  spec.handshake.event = EventId::kShowConfigWindow;
  spec.handshake.poll = kNoPoll;
  return RunRequest(spec);
}

}  // namespace
}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxLoadIniFile(const char* iniFileName) {
  return GuardedExport("_QxLoadIniFile", int32_t{QxError}, [iniFileName] { return acq::LoadIniFile(iniFileName); });
}

QX_EXPORT int32_t _QxSaveIniFile(const char* iniFileName) {
  return GuardedExport("_QxSaveIniFile", int32_t{QxError}, [iniFileName] { return acq::SaveIniFile(iniFileName); });
}

QX_EXPORT int32_t _QxShowConfigWindow(int32_t configWindowIndex) {
  return GuardedExport("_QxShowConfigWindow", int32_t{QxError},
                       [configWindowIndex] { return acq::ShowConfigWindow(configWindowIndex); });
}

// Each window export passes a fixed page index: 0 to 4 here, and 6 for the HDF5 one.
QX_EXPORT int32_t _QxShowDaqWindow(void) {
  return GuardedExport("_QxShowDaqWindow", int32_t{QxError}, [] { return acq::ShowConfigWindow(0); });
}
QX_EXPORT int32_t _QxShowBasicTiming(void) {
  return GuardedExport("_QxShowBasicTiming", int32_t{QxError}, [] { return acq::ShowConfigWindow(1); });
}
QX_EXPORT int32_t _QxShowAdvTiming(void) {
  return GuardedExport("_QxShowAdvTiming", int32_t{QxError}, [] { return acq::ShowConfigWindow(2); });
}
QX_EXPORT int32_t _QxShowFilesPaths(void) {
  return GuardedExport("_QxShowFilesPaths", int32_t{QxError}, [] { return acq::ShowConfigWindow(3); });
}
QX_EXPORT int32_t _QxShowMassCalib(void) {
  return GuardedExport("_QxShowMassCalib", int32_t{QxError}, [] { return acq::ShowConfigWindow(4); });
}
// No export shows page 5.
QX_EXPORT int32_t _QxShowHdf5Config(void) {
  return GuardedExport("_QxShowHdf5Config", int32_t{QxError}, [] { return acq::ShowConfigWindow(6); });
}
