/*
 * Runs an external library search program on a stick spectrum. It writes control files into
 * folders named in the profile, then starts the program. Interactive mode returns as soon as the
 * program has started. Non-interactive mode clears the process-wide hit list, deletes old ready
 * and result files, waits for a new ready file under a time-out, then reads the "Hit " lines into
 * the list. NistLibraryQueryResult reads single fields from that same list, so it sees the hits of
 * the last completed non-interactive search.
 */
#include "search/NistLibrarySearch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "common/NumberText.h"
#include "platform/ChildProgram.h"
#include "platform/Debug.h"
#include "platform/FileWrite.h"
#include "platform/ProcessWindow.h"
#include "platform/Time.h"
#include "platform/WindowsProfile.h"
#include "search/NistQuery.h"

namespace sorvik::tools {
namespace {

constexpr char kOrigin[] = "QxToolDll::QxNistLibrarySearch: ";
constexpr char kLineEnd[] = "\r\n";
// The profile values are read into buffers of this size, NUL included.
constexpr size_t kProfileValueSize = 260;
constexpr uint32_t kPollMs = 50;
// The default time-out is 300000 ms, which is five minutes.
constexpr uint32_t kDefaultTimeoutMs = 300000;
// How long a program told to end at the time-out gets before it is killed.
constexpr uint32_t kStopGraceMs = 500;

void Log(const std::string& text) { platform::DebugOutput(kOrigin + text + "\n"); }

struct NistFolders {
  std::string program;  // Path32
  std::string work;     // WorkDir32
};

// QxSuccess with both folders, or QxFileNotFound with a line.
QxRetVal ReadFolders(NistFolders& folders) {
  folders.program = platform::ProfileString("NISTMS", "Path32", "");
  folders.work = platform::ProfileString("NISTMS", "WorkDir32", "");
  if (folders.program.empty() || folders.work.empty()) {
    Log("unable to find NIST MS Search Program. Check your installation");
    return QxFileNotFound;
  }
  // A cut value would name another folder than the one configured.
  if (folders.program.size() >= kProfileValueSize || folders.work.size() >= kProfileValueSize) {
    Log("NIST MS Search folder in the profile is longer than " + ToString(kProfileValueSize - 1) + " bytes");
    return QxFileNotFound;
  }
  return QxSuccess;
}

// Text that is unset, does not parse, is 0 or less, or is above the int32 maximum falls back to
// the default, so "0" gives 300000.
uint32_t TimeoutMs() {
  const char* text = std::getenv("SORVIK_NIST_TIMEOUT_MS");
  long long value = 0;
  if (text == nullptr || !FromString(text, value) || value <= 0 || value > std::numeric_limits<int32_t>::max()) {
    return kDefaultTimeoutMs;
  }
  return static_cast<uint32_t>(value);
}

// Writes three files: the spectrum; a .fil naming it with OVERWRITE and the window split into its
// high and low 16 bits; and autoimp.msd in the program folder pointing to the .fil. A window of
// 0x00120034 is written as "18 52".
void WriteControlFiles(const NistQuery& query, const NistFolders& folders, uint32_t window) {
  const std::string msp = folders.work + "QxToolDll.msp";
  const std::string fil = folders.work + "QxToolDll.fil";
  platform::WriteFileNoFollow(msp, MspText(query));
  platform::WriteFileNoFollow(
      fil, msp + " OVERWRITE" + kLineEnd + ToString(window >> 16) + " " + ToString(window & 0xFFFFu) + kLineEnd);
  platform::WriteFileNoFollow(folders.program + "autoimp.msd", fil + kLineEnd);
}

// Waits for the ready file; false after the time-out.
bool WaitForReady(const std::string& readyPath, platform::ChildProgram& program, uint32_t timeoutMs,
                  uint32_t& elapsedMs) {
  const uint32_t start = platform::TickCount();
  while (!FileExists(readyPath)) {
    // Collects a program that handed the search on and ended.
    program.Ended();
    // The unsigned difference survives a tick counter wrap.
    if (platform::TickCount() - start >= timeoutMs) return false;
    platform::Sleep(kPollMs);
  }
  elapsedMs = platform::TickCount() - start;
  return true;
}

void ReadHits(const std::string& resultPath, NistHitList& hits) {
  std::ifstream in(resultPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the CR of CRLF lines. A missing file yields no lines and so no hits.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 4, "Hit ") == 0) hits.push_back(ParseNistHitLine(line));
  }
}

}  // namespace

NistHitList& TheNistHitList() {
  // A function-local static, created on first use and shared by every search and query.
  static NistHitList hits;
  return hits;
}

QxRetVal NistLibrarySearch(int nbrSticks, const double* mass, const double* intensity, bool interactive,
                           int* hitsOrWindow) {
  // hitsOrWindow may be null only in interactive mode, where it is an input holding a window.
  if (nbrSticks < 1 || mass == nullptr || intensity == nullptr || (!interactive && hitsOrWindow == nullptr)) {
    return QxError;
  }
  NistFolders folders;
  if (const QxRetVal found = ReadFolders(folders); found != QxSuccess) return found;

  uint32_t window = 0;
  if (interactive) {
    // Uses the caller's window when one is given, else the process's top-level window.
    window = hitsOrWindow != nullptr ? static_cast<uint32_t>(*hitsOrWindow) : platform::TopLevelWindowOfProcess();
  } else {
    // Cleared before the search, so a search that fails leaves an empty list.
    TheNistHitList().clear();
    *hitsOrWindow = 0;
  }
  WriteControlFiles(QueryFromSticks(nbrSticks, mass, intensity), folders, window);

  const std::string readyPath = folders.program + "SRCREADY.TXT";
  const std::string resultPath = folders.program + "SRCRESLT.TXT";
  std::vector<std::string> args = {"/instrument"};
  if (!interactive) {
    args.push_back("/par=2");
    // Deleting the old files keeps a stale ready file from being taken as this search's answer.
    std::remove(readyPath.c_str());
    std::remove(resultPath.c_str());
  }
  const std::string programPath = folders.program + "nistms$.exe";
  Log("starting " + programPath);
  std::unique_ptr<platform::ChildProgram> program = platform::ChildProgram::Start(programPath, args);
  if (program == nullptr) {
    Log("unable to start " + programPath + ": " + std::strerror(errno));
    return QxError;
  }
  // Interactive mode neither waits nor collects hits.
  if (interactive) return QxSuccess;

  const uint32_t timeoutMs = TimeoutMs();
  uint32_t elapsedMs = 0;
  if (!WaitForReady(readyPath, *program, timeoutMs, elapsedMs)) {
    Log("NIST MS Search Program gave no result within " + ToString(timeoutMs) + " ms");
    // Left running, it would write its late answer where the next search
    // looks for its own.
    if (!program->Stop(kStopGraceMs)) Log("NIST MS Search Program did not end when killed");
    std::remove(readyPath.c_str());
    std::remove(resultPath.c_str());
    return QxTimeout;
  }
  // elapsedMs * 0.001 converts milliseconds to seconds for the log line.
  Log("non-interactive library search took " + ToString(elapsedMs * 0.001) + " s");
  ReadHits(resultPath, TheNistHitList());
  *hitsOrWindow = static_cast<int>(TheNistHitList().size());
  return QxSuccess;
}

QxRetVal NistLibraryQueryResult(int hitIndex, int field, int* length, char* text) {
  // The checks run in a fixed order: field, then length, then index, each with its own code.
  if (field < 0 || field >= kNistHitFieldCount) return QxInvalidParameter;
  if (length == nullptr) return QxError;
  const NistHitList& hits = TheNistHitList();
  if (hitIndex < 0 || static_cast<size_t>(hitIndex) >= hits.size()) return QxOutOfBounds;
  const std::string value = NistHitFieldText(hits[static_cast<size_t>(hitIndex)], field);
  if (value.size() >= static_cast<size_t>(std::numeric_limits<int>::max())) return QxError;
  const int needed = static_cast<int>(value.size()) + 1;
  // Copies only when the buffer fits, and returns QxSuccess only on an exact fit. For "abc"
  // (needed 4): a *length of 4 succeeds; 10 copies the text but sets *length to 4 and returns
  // QxValueAdjusted; 3 copies nothing and sets *length to 4.
  if (text != nullptr && *length >= needed) {
    std::memcpy(text, value.c_str(), static_cast<size_t>(needed));
    if (*length == needed) return QxSuccess;
  }
  *length = needed;
  return QxValueAdjusted;
}

}  // namespace sorvik::tools
