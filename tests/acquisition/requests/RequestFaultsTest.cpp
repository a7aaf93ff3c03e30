// Requests that cannot be sent as asked: texts null or too long for their
// fields, fields that cannot be written, an event handle that could not be
// made. None of them may reach the recorder or read as served.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "RequestTestSupport.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"

namespace sorvik::test {
namespace {

using Faults = StandInTest;

TEST_F(Faults, NullAndOverlongTextsAreRefused) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  const std::string text254(254, 't');
  const std::string text255(255, 't');
  const std::string name126(126, 'n');
  const std::string name127(127, 'n');

  EXPECT_EQ(_QxAddLogEntry(nullptr, 1), QxError);
  EXPECT_EQ(_QxAddLogEntry(text255.c_str(), 1), QxError);
  EXPECT_EQ(_QxAddAttributeInt(nullptr, "a", 1), QxError);
  EXPECT_EQ(_QxAddAttributeInt("/", nullptr, 1), QxError);
  EXPECT_EQ(_QxAddAttributeString("/", "a", nullptr), QxError);
  EXPECT_EQ(_QxAddAttributeDouble(text255.c_str(), "a", 1.0), QxError);
  EXPECT_EQ(_QxAddAttributeDouble("/", name127.c_str(), 1.0), QxError);
  EXPECT_EQ(_QxAddAttributeString("/", "a", text255.c_str()), QxError);
  EXPECT_TRUE(standIn.Log().empty());

  // At the bounds the texts go whole.
  EXPECT_EQ(_QxAddLogEntry(text254.c_str(), 1), QxSuccess);
  EXPECT_EQ(_QxAddAttributeString(text254.c_str(), name126.c_str(), text254.c_str()), QxSuccess);
  const auto log = standIn.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Field("AcquisitionLogText"), text254);
  EXPECT_EQ(log[1].Field("AttributeObject"), text254);
  EXPECT_EQ(log[1].Field("AttributeName"), name126);
  EXPECT_EQ(log[1].Field("AcquisitionLogText"), text254);
}

// Settings file paths share the 254-character bound of the texts: 255 and 300 characters are
// refused, and 254 is accepted.
TEST_F(Faults, SettingsFilePathTooLongForTheFieldIsRefused) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  // Bare names: no folder test gets in the way.
  const std::string path254(254, 'p');
  const std::string path255(255, 'p');
  const std::string path300(300, 'p');
  // The capture is made before the refused calls so that their messages are the ones counted.
  DebugCapture capture;
  EXPECT_EQ(_QxLoadIniFile(path255.c_str()), QxError);
  EXPECT_EQ(_QxLoadIniFile(path300.c_str()), QxError);
  EXPECT_EQ(_QxSaveIniFile(path255.c_str()), QxError);
  // The save refusal writes its message once, and the rejected path also appears exactly once.
  EXPECT_EQ(capture.Count("SorvikDll::QxSaveIniFile: ini file path is too long!\n"), 1);
  EXPECT_EQ(capture.Count(path255), 1);
  // No refused path may turn into a request, so the recorder log stays empty until the accepted
  // calls.
  EXPECT_TRUE(standIn.Log().empty());

  // At 254 characters both calls are served, and each record carries the path unchanged in
  // chIniFileName.
  EXPECT_EQ(_QxLoadIniFile(path254.c_str()), QxSuccess);
  EXPECT_EQ(_QxSaveIniFile(path254.c_str()), QxSuccess);
  const auto log = standIn.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Field("chIniFileName"), path254);
  EXPECT_EQ(log[1].Field("chIniFileName"), path254);
}

// While the descriptor mutex is held past the API time-out, each request that must first write its
// fields returns QxError and raises no event.
TEST_F(Faults, FieldsThatCannotBeWrittenSendNoEvent) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  ASSERT_TRUE(_QxSorvikRunning());
  // 30 ms is far below the 2000 ms hold, so every call gives up waiting for the mutex well before
  // the hold ends.
  _QxSetTimeout(30);
  const int32_t at[] = {1};
  const int32_t memories[] = {2};

  // The recorder holds the descriptor mutex longer than the API time-out.
  ASSERT_TRUE(standIn.Do("hold descriptor 2000"));
  EXPECT_EQ(_QxLoadIniFile("x.ini"), QxError);
  EXPECT_EQ(_QxSaveIniFile("x.ini"), QxError);
  EXPECT_EQ(_QxShowConfigWindow(1), QxError);
  EXPECT_EQ(_QxConfigVarNbrMemories(true, 1, at, memories), QxError);
  // The first hold has to be over before the acquisition is started and the descriptor is held
  // again.
  ASSERT_TRUE(standIn.child().WaitForLine("released"));

  // Log entries and attributes need an active acquisition, so they are tried in a second hold
  // after starting it.
  StartAcquisition(standIn);
  ASSERT_TRUE(standIn.Do("hold descriptor 2000"));
  EXPECT_EQ(_QxAddLogEntry("x", 1), QxError);
  EXPECT_EQ(_QxAddAttributeInt("/", "a", 1), QxError);
  ASSERT_TRUE(standIn.child().WaitForLine("released"));

  // None of the events these calls would raise may be left set.
  for (const char* e : {"SORVIKAddAcquisitionLogEntry", "SORVIKAddAttributeToDataFile", "SORVIKLoadInifileEvent",
                        "SORVIKSaveInifileEvent", "SORVIKShowConfigWindow", "SORVIKConfigVarNbrMemories"}) {
    EXPECT_FALSE(EventIsSet(e)) << e;
  }
  // The only record allowed is the start request that this test made itself.
  for (const auto& r : standIn.Log()) EXPECT_EQ(r.event, "SORVIKStartDataAquisition");
}

// A recorder that is present but whose descriptor cannot be mapped.
TEST_F(Faults, NoDescriptorViewSendsNoEvent) {
  // The present event and the life sign make _QxSorvikRunning report a recorder, but no
  // SORVIKSharedMemoryDescriptor mapping is created.
  auto present = platform::NamedEvent::CreateOrOpen("SORVIKSorvikRecorderPresent");
  auto alive = platform::LifeSign::Hold("SORVIKSorvikRecorderLifeSign");
  ASSERT_TRUE(present && alive);
  present->Set();
  ASSERT_TRUE(_QxSorvikRunning());
  const int32_t at[] = {1};
  const int32_t memories[] = {2};
  EXPECT_EQ(_QxLoadIniFile("x.ini"), QxError);
  EXPECT_EQ(_QxSaveIniFile("x.ini"), QxError);
  EXPECT_EQ(_QxShowConfigWindow(1), QxError);
  EXPECT_EQ(_QxConfigVarNbrMemories(true, 1, at, memories), QxError);
  for (const char* e :
       {"SORVIKLoadInifileEvent", "SORVIKSaveInifileEvent", "SORVIKShowConfigWindow", "SORVIKConfigVarNbrMemories"}) {
    EXPECT_FALSE(EventIsSet(e)) << e;
  }
}

// An event whose handle could not be made must not read as a served request.
TEST_F(Faults, EmptyEventHandleIsAnError) {
  // A folder in the event's place makes the event impossible to create.
  const char* blocked[] = {"SORVIKLoadInifileEvent", "SORVIKStartDataAquisition", "SORVIKInitializeDaqDevice",
                           "SORVIKCloseSorvikRecorder"};
  // Each directory sits at the /dev/shm path where that event's shared object would go, so
  // creation fails for exactly these four events.
  std::vector<std::string> dirs;
  for (const char* name : blocked) {
    dirs.push_back("/dev/shm" + platform::ShmObjectName(platform::ObjectKind::kEvent, name));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0700), 0) << dirs.back();
  }
  auto present = platform::NamedEvent::CreateOrOpen("SORVIKSorvikRecorderPresent");
  auto alive = platform::LifeSign::Hold("SORVIKSorvikRecorderLifeSign");
  // Unlike the test above, the descriptor exists here, so the failures come only from the event
  // handles that could not be made.
  auto descriptor = platform::SharedMapping::Create("SORVIKSharedMemoryDescriptor", sizeof(SharedMemoryDescriptor));
  ASSERT_TRUE(present && alive && descriptor);
  present->Set();

  DebugCapture capture;
  // The failed creation is reported while the recorder is looked for, yet the recorder still reads
  // as running.
  ASSERT_TRUE(_QxSorvikRunning());
  EXPECT_TRUE(capture.Contains("SorvikDll: Creating LoadIniFile event failed.\n"));
  // Each of the four blocked events gives QxError instead of a served result.
  EXPECT_EQ(_QxLoadIniFile("x.ini"), QxError);
  EXPECT_EQ(_QxStartAcquisition(), QxError);
  EXPECT_EQ(_QxInitializeDaqDevice(), QxError);
  EXPECT_EQ(_QxCloseSorvikRec(), QxError);

  // Unlink and rmdir remove what this test put in /dev/shm, so later tests can create these
  // objects again.
  _QxCleanupDll();
  descriptor->Unlink();
  for (const auto& d : dirs) rmdir(d.c_str());
}

}  // namespace
}  // namespace sorvik::test
