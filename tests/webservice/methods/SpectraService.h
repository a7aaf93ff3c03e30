// Test fixture: the recorder stand-in and SorvikWS as processes of their
// own in the test's namespace, and a client for "/Sorvik" over HTTP.
#ifndef SORVIK_TESTS_WEBSERVICE_SPECTRA_SPECTRA_SERVICE_H_
#define SORVIK_TESTS_WEBSERVICE_SPECTRA_SPECTRA_SERVICE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "json/JsonReply.h"
#include "recorder/SyntheticData.h"

namespace sorvik::test {

class SpectraService : public ::testing::Test {
 protected:
  // Starts the stand-in with `recorderArgs` (and "--start" when
  // `acquire`), then SorvikWS, and waits until the service sees the
  // recorder (and its acquisition).
  void Start(const std::vector<std::string>& recorderArgs, bool acquire = true);
  void TearDown() override;

  // Sends a stand-in command and waits for its "ok" line.
  void Recorder(const std::string& command);

  // The reply to `method` with `params` (p1, p2, ...), parsed; the test
  // fails when it is not JSON.
  ws::JsonPtr Call(const std::string& method, const std::vector<std::string>& params = {});
  // The raw body of the same request.
  std::string CallText(const std::string& method, const std::vector<std::string>& params = {});

  // The service still runs and answers.
  bool ServiceAlive();
  // The service process has not ended (no request made).
  bool ServiceRunning() { return !service_->Wait(std::chrono::milliseconds(0)).has_value(); }

  std::unique_ptr<ChildProcess> recorder_;
  std::unique_ptr<ChildProcess> service_;
  int port_ = 0;
};

// Member names of a JSON object, in order.
std::vector<std::string> MemberNames(const cJSON* object);
// Member `name` of `object` (null when absent).
const cJSON* Member(const cJSON* object, const char* name);
// "result" of a reply, or -1 when it has none.
int Result(const cJSON* reply);
// The numbers of a JSON array (NaN for an element that is not a number).
std::vector<double> Numbers(const cJSON* array);

// JSON numbers are printed with 15 significant digits where those read
// back within a few units of the last place, so a double travels almost,
// not always exactly. Compares element by element within that.
::testing::AssertionResult NearlyEqual(const std::vector<double>& actual, const std::vector<double>& expected);
::testing::AssertionResult NearlyEqual(const std::vector<std::vector<double>>& actual,
                                       const std::vector<std::vector<double>>& expected);
bool Near(double actual, double expected);

// The data set-up the stand-in uses for these dimensions (its default
// calibrations).
sim::SyntheticSetup DefaultSetup(int samples, int segments, int bufs, int writes, int peaks);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_SPECTRA_SPECTRA_SERVICE_H_
