// sorvik-status: prints whether the recorder runs, whether an acquisition is
// active and the main fields of the shared descriptor; optionally starts or
// stops an acquisition first.
//
// kUsage below lists the options, commands and exit codes.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "common/StatusName.h"

namespace {

// Printed in full by --help, and appended after every argument error. It ends in a newline so the
// error lines before it stay separate.
constexpr const char* kUsage =
    "Usage: sorvik-status [--wait=MS] [--spectrum=N] [start|stop]\n"
    "Prints whether the recorder runs (in the namespace of SORVIK_NAMESPACE), whether an\n"
    "acquisition is active and the main fields of its descriptor.\n"
    "  --wait=MS      wait up to MS milliseconds for the recorder to appear\n"
    "  --spectrum=N   also print the first N values of the sum spectrum, each with its mass\n"
    "  --help, -h     this text\n"
    "An option's value may also follow it as the next argument (--wait 500).\n"
    "Commands:\n"
    "  start          ask the recorder to start an acquisition, then print\n"
    "  stop           ask the recorder to stop the acquisition, then print\n"
    "Exit status: 0 recorder running (and the command done), 1 recorder not running,\n"
    "2 error (also a command the recorder refused or did not finish).\n"
    "A status is shown with its name from QxRetVal.h: \"status 4 (QxSuccess)\".\n"
    "SORVIK_DEBUG_LOG=- shows SorvikDll's diagnostic lines on standard error; SORVIK_DEBUG_LOG=FILE\n"
    "appends them to FILE.\n";

// Writes the descriptor copied by main, one labelled line per field. SecondTof is shown as yes or
// no instead of its number.
void PrintDescriptor(const SharedMemoryDescriptor& d) {
  std::printf("ProcessingLevel: %u\n", d.ProcessingLevel);
  std::printf("DaqMode: %d\n", d.DaqMode);
  std::printf("SecondTof: %s\n", d.SecondTof != 0 ? "yes" : "no");
  std::printf("NbrSamples: %d\n", d.NbrSamples);
  std::printf("NbrSegments: %d\n", d.NbrSegments);
  std::printf("NbrBufs: %d\n", d.NbrBufs);
  std::printf("NbrWrites: %d\n", d.NbrWrites);
  std::printf("NbrPeaks: %d\n", d.NbrPeaks);
  std::printf("SampleInterval: %g s\n", static_cast<double>(d.SampleInterval));
  std::printf("Buffer: %d Write: %d Run: %d\n", d.iBuf, d.iWrite, d.iRun);
  std::printf("TotalBufsProcessed: %d\n", d.TotalBufsProcessed);
  // The field is the recorder's: print it within its bounds even unterminated.
  std::printf("CurrentDataFileName: %.*s\n",
              static_cast<int>(strnlen(d.CurrentDataFileName, sizeof d.CurrentDataFileName)), d.CurrentDataFileName);
}

// The first `count` values of the sum spectrum with their masses. False
// when the spectrum or its axis cannot be read.
bool PrintSpectrum(const SharedMemoryDescriptor& d, long count) {
  // With a sample count of zero or less, nothing is allocated or read; the false return makes main
  // exit with 2.
  if (d.NbrSamples <= 0) {
    std::printf("Sum spectrum: no samples\n");
    return false;
  }
  // Both arrays are sized from the descriptor copy main took earlier, because neither call below
  // is given a length.
  std::vector<double> spectrum(static_cast<size_t>(d.NbrSamples));
  std::vector<double> masses(static_cast<size_t>(d.NbrSamples));
  const int32_t values = _QxGetSumSpectrumFromShMem(spectrum.data(), false);
  const int32_t axis = _QxGetSpecXaxisFromShMem(masses.data(), 1, nullptr, 0.0);
  // Both statuses are printed with their names, even when only one of the two reads failed.
  if (values != QxSuccess || axis != QxSuccess) {
    std::printf("Sum spectrum not available (status %d (%s), axis status %d (%s))\n", values,
                sorvik::common::StatusName(values), axis, sorvik::common::StatusName(axis));
    return false;
  }
  // The count is capped at the sample count: --spectrum=10 with 4 samples prints "first 4 of 4"
  // and four lines.
  const long n = count < d.NbrSamples ? count : d.NbrSamples;
  std::printf("Sum spectrum (first %ld of %d samples):\n", n, d.NbrSamples);
  for (long i = 0; i < n; ++i) {
    std::printf("  %ld m/q %.4f: %g\n", i, masses[static_cast<size_t>(i)], spectrum[static_cast<size_t>(i)]);
  }
  return true;
}

// Zero defaults mean no wait and no spectrum; an empty command means the tool only reports.
struct Settings {
  long waitMs = 0;
  long spectrumValues = 0;
  std::string command;
};

// The options that take a value: the name, the value's form, what it is
// and where it goes.
struct ValueOption {
  const char* name;
  const char* form;
  const char* what;
  // A pointer to a member, so ParseArguments stores each option's value in whichever Settings
  // field the table names.
  long Settings::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--wait", "MS", "wait time", &Settings::waitMs},
    {"--spectrum", "N", "spectrum count", &Settings::spectrumValues},
};

// Reads all of `text` as a count of 0 or more into *out.
bool ReadCount(const std::string& text, long* out) {
  // errno is cleared because strtol only sets it, on overflow, and never resets it.
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Rejects "" (strtol would return 0), "12x" (trailing text), out-of-range numbers and "-1". " 7"
  // passes as 7, since strtol skips leading blanks.
  if (text.empty() || *end != '\0' || errno != 0 || value < 0) return false;
  *out = value;
  return true;
}

// Reads the arguments after the program's name into *settings; false, the
// reason printed, when one cannot be used.
bool ParseArguments(const std::vector<std::string>& args, Settings* settings) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const ValueOption* option = nullptr;
    // Matches the exact name or the name followed by '=', so "--waiting" matches no option and is
    // reported as unknown.
    for (const ValueOption& o : kValueOptions) {
      if (arg == o.name || arg.rfind(std::string(o.name) + "=", 0) == 0) option = &o;
    }
    if (option != nullptr) {
      // --name=VALUE, or --name VALUE.
      const bool glued = arg.size() > std::strlen(option->name);
      // The glued form counts as missing a value when nothing follows '=' ("--wait="). The
      // separate form counts as missing one when the option is the last argument.
      if (glued ? arg.size() == std::strlen(option->name) + 1 : i + 1 == args.size()) {
        std::fprintf(stderr, "sorvik-status: option %s needs a value (%s=%s or %s %s)\n%s", option->name, option->name,
                     option->form, option->name, option->form, kUsage);
        return false;
      }
      // The pre-increment consumes the next argument: "--wait 500" uses 500 and skips it, while
      // "--wait start" fails as an invalid wait time.
      const std::string value = glued ? arg.substr(std::strlen(option->name) + 1) : args[++i];
      // ReadCount writes only on success, so a rejected value leaves the field at its earlier
      // value.
      if (!ReadCount(value, &(settings->*option->field))) {
        std::fprintf(stderr, "sorvik-status: invalid %s \"%s\"\n", option->what, value.c_str());
        return false;
      }
    } else if ((arg == "start" || arg == "stop") && settings->command.empty()) {
      settings->command = arg;
    } else {
      // Any argument beginning with '-', including "-" alone, is called an unknown option;
      // anything else is an unexpected argument.
      std::fprintf(stderr, "sorvik-status: %s \"%s\"\n%s",
                   arg.rfind("-", 0) == 0 ? "unknown option" : "unexpected argument", arg.c_str(), kUsage);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is checked before parsing, so "--help" exits with 0 even when other arguments are
  // invalid.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Settings settings;
  // A parse error exits with 2 before any library call.
  if (!ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &settings)) return 2;
  const long waitMs = settings.waitMs;
  const long spectrumValues = settings.spectrumValues;
  const std::string& command = settings.command;

  bool running = _QxSorvikRunning();
  // With --wait=0 the deadline is already reached, so the recorder is checked once. With
  // --wait=120 the checks fall at about 0, 50, 100 and 150 ms, so the wait can overrun by up to
  // one sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = _QxSorvikRunning();
  }
  std::printf("Recorder running: %s\n", running ? "yes" : "no");
  // A recorder in another namespace is invisible; say where this one looked.
  const char* ns = std::getenv("SORVIK_NAMESPACE");
  if (ns != nullptr && *ns != '\0') {
    std::printf("Namespace: %s (SORVIK_NAMESPACE)\n", ns);
  } else {
    std::printf("Namespace: none (SORVIK_NAMESPACE is not set)\n");
  }
  // _QxSorvikRunning initialises the library lazily, so it is cleaned up on this path as well.
  if (!running) {
    _QxCleanupDll();
    return 1;
  }
  int rc = 0;
  if (!command.empty()) {
    // A refused command sets exit status 2, but printing continues so the resulting state is still
    // shown.
    const int32_t result = command == "start" ? _QxStartAcquisition() : _QxStopAcquisition();
    std::printf("%s acquisition: status %d (%s)\n", command == "start" ? "Start" : "Stop", result,
                sorvik::common::StatusName(result));
    if (result != QxSuccess) rc = 2;
  }
  // Queried after the command, so the answer reflects the start or stop just requested.
  std::printf("Acquisition active: %s\n", _QxDaqActive() ? "yes" : "no");

  SharedMemoryDescriptor descriptor;
  const int32_t status = _QxGetDescriptor(&descriptor);
  if (status == QxSuccess) {
    PrintDescriptor(descriptor);
    // The spectrum is read only when a count was asked for and the descriptor was copied; its
    // failure also gives exit status 2.
    if (spectrumValues > 0 && !PrintSpectrum(descriptor, spectrumValues)) rc = 2;
  } else {
    std::printf("Descriptor not available (status %d (%s))\n", status, sorvik::common::StatusName(status));
    rc = 2;
  }
  // Flushed so the report is out before the clean-up, which waits for the update thread without a
  // limit.
  std::fflush(stdout);
  _QxCleanupDll();
  return rc;
}
