// The user-data methods over HTTP: a registered source made, listed, read,
// written and removed through the API; rows of user data for the data
// file; JSON-array parameters refused with status 10 before any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Builds the whole reply body of a call that returns no data, with members in the order the
// service writes them. `params` is spliced in as raw JSON: location and array texts are quoted
// strings and counts are bare numbers. For example, Status("QxUnregisterUserData", R"("w")", 4,
// "Success") gives
// {"method":"QxUnregisterUserData","parameters":["w"],"result":4,"resultText":"Success"}.
std::string Status(const std::string& method, const std::string& params, int result, const std::string& text) {
  return R"({"method":")" + method + R"(","parameters":[)" + params + R"(],"result":)" + std::to_string(result) +
         R"(,"resultText":")" + text + R"("})";
}

// Lists the entry names in /dev/shm, where shared-memory objects show up as files;
// directory_iterator throws filesystem_error if the folder cannot be read.
std::set<std::string> SharedMemoryNames() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) names.insert(entry.path().filename());
  return names;
}

using UserDataMethods = ServiceFixture;

// The expected replies hold only in this order, because each call sees what the earlier ones left
// behind. The listing comes back sorted by location rather than by registration order. Its type
// codes follow the registering call: 0 for Buf, 1 for Write and 2 for NoStore. Element 0 takes its
// range 0..10 from its description "[0;10]", so "Current" has no range (7, No data). A target of 5
// is accepted and replaces 1.5, while 11 is refused (5) and leaves the value as it was.
TEST_F(UserDataMethods, RegisteredSourceThroughTheApi) {
  // The listing with nothing registered, as three parallel arrays; expecting it again at the end
  // shows that each unregister removed its source.
  const std::string empty =
      R"({"method":"QxGetRegUserDataSources","parameters":[],"data":{"location":[],"nbrElements":[],"type":[]},)"
      R"("result":4,"resultText":"Success"})";
  ExpectReplies({
      {"QxGetRegUserDataSources", {}, empty},
      {"QxRegisterUserDataBuf",
       {"/plant/ctl", "3", R"(["Voltage [0;10]","Current","pending changes flag"])", "0"},
       Status("QxRegisterUserDataBuf",
              R"("/plant/ctl",3,"[\"Voltage [0;10]\",\"Current\",\"pending changes flag\"]",0)", 4, "Success")},
      {"QxRegisterUserDataWrite",
       {"w", "2", "[]", "1"},
       Status("QxRegisterUserDataWrite", R"("w",2,"[]",1)", 4, "Success")},
      {"QxRegisterUserDataNoStore",
       {"n", "1", R"(["x"])"},
       Status("QxRegisterUserDataNoStore", R"("n",1,"[\"x\"]")", 4, "Success")},
      {"QxGetRegUserDataSources",
       {},
       R"({"method":"QxGetRegUserDataSources","parameters":[],"data":{"location":["/plant/ctl","n","w"],)"
       R"("nbrElements":[3,1,2],"type":[0,2,1]},"result":4,"resultText":"Success"})"},
      {"QxGetRegUserDataDesc",
       {"/plant/ctl"},
       R"({"method":"QxGetRegUserDataDesc","parameters":["/plant/ctl"],)"
       R"("desc":["Voltage [0;10]","Current","pending changes flag"],"result":4,"resultText":"Success"})"},
      {"QxUpdateUserData",
       {"/plant/ctl", "[1.5,-2,0]"},
       Status("QxUpdateUserData", R"("/plant/ctl","[1.5,-2,0]")", 4, "Success")},
      {"QxGetRegUserData",
       {"/plant/ctl"},
       R"({"method":"QxGetRegUserData","parameters":["/plant/ctl"],"data":[1.5,-2,0],"result":4,"resultText":"Success"})"},
      {"QxGetRegUserDataTargetRange",
       {"/plant/ctl", "0"},
       R"({"method":"QxGetRegUserDataTargetRange","parameters":["/plant/ctl",0],"data":{"minValue":0,"maxValue":10},)"
       R"("result":4,"resultText":"Success"})"},
      {"QxGetRegUserDataTargetRange",
       {"/plant/ctl", "1"},
       Status("QxGetRegUserDataTargetRange", R"("/plant/ctl",1)", 7, "No data")},
      {"QxSetRegUserDataTarget",
       {"/plant/ctl", "0", "5", "5000"},
       Status("QxSetRegUserDataTarget", R"("/plant/ctl",0,5,5000)", 4, "Success")},
      {"QxSetRegUserDataTarget",
       {"/plant/ctl", "0", "11", "0"},
       Status("QxSetRegUserDataTarget", R"("/plant/ctl",0,11,0)", 5, "Error")},
      {"QxGetRegUserData",
       {"/plant/ctl"},
       R"({"method":"QxGetRegUserData","parameters":["/plant/ctl"],"data":[5,-2,0],"result":4,"resultText":"Success"})"},
      {"QxUnregisterUserData", {"/plant/ctl"}, Status("QxUnregisterUserData", R"("/plant/ctl")", 4, "Success")},
      {"QxUnregisterUserData", {"w"}, Status("QxUnregisterUserData", R"("w")", 4, "Success")},
      {"QxUnregisterUserData", {"n"}, Status("QxUnregisterUserData", R"("n")", 4, "Success")},
      {"QxGetRegUserDataSources", {}, empty},
      {"QxGetRegUserData", {"/plant/ctl"}, Status("QxGetRegUserData", R"("/plant/ctl")", 3, "File not found")},
      {"QxUpdateUserData", {"/plant/ctl", "[1]"}, Status("QxUpdateUserData", R"("/plant/ctl","[1]")", 5, "Error")},
  });
}

// An empty description array is accepted for any count, and a Buf source that was never written
// reads as that many zeros.
TEST_F(UserDataMethods, RegistrationWithoutDescriptions) {
  ExpectReplies({
      {"QxRegisterUserDataBuf",
       {"plain", "3", "[]", "0"},
       Status("QxRegisterUserDataBuf", R"("plain",3,"[]",0)", 4, "Success")},
      {"QxGetRegUserDataSources",
       {},
       R"({"method":"QxGetRegUserDataSources","parameters":[],"data":{"location":["plain"],"nbrElements":[3],)"
       R"("type":[0]},"result":4,"resultText":"Success"})"},
      {"QxGetRegUserData",
       {"plain"},
       R"({"method":"QxGetRegUserData","parameters":["plain"],"data":[0,0,0],"result":4,"resultText":"Success"})"},
  });
}

// The location names objects only inside this test's namespace, however it
// is written.
TEST_F(UserDataMethods, LocationStaysInTheNamespace) {
  // Taken before the registration, so that only objects made by this call are examined afterwards.
  const std::set<std::string> before = SharedMemoryNames();
  // Parent-directory parts and a space in the location must not move the shared object out of this
  // test's namespace.
  const std::string location = "../../escape/x y";
  ASSERT_EQ(Call("QxRegisterUserDataNoStore", {location, "2", "[]"}),
            Status("QxRegisterUserDataNoStore", R"("../../escape/x y",2,"[]")", 4, "Success"));
  const std::set<std::string> after = SharedMemoryNames();
  // Other test processes add objects of their own namespaces meanwhile.
  int added = 0;
  for (const std::string& name : after) {
    // Skips names that existed before or that other tests could have made; rfind(prefix, 0) == 0
    // below is a prefix test.
    if (before.count(name) != 0 || name.find("escape") == std::string::npos) continue;
    ++added;
    EXPECT_EQ(name.rfind(TestNamespace(), 0), 0u) << name;
  }
  // At least one new object must have matched, so the prefix check cannot pass with nothing to
  // check.
  EXPECT_GT(added, 0);
  EXPECT_FALSE(std::filesystem::exists("/dev/escape"));
  // The same unusual location still works as the key for writing, reading and unregistering, and
  // it is echoed unchanged.
  ExpectReplies({
      {"QxUpdateUserData",
       {location, "[1,2]"},
       Status("QxUpdateUserData", R"("../../escape/x y","[1,2]")", 4, "Success")},
      {"QxGetRegUserData",
       {location},
       R"({"method":"QxGetRegUserData","parameters":["../../escape/x y"],"data":[1,2],"result":4,"resultText":"Success"})"},
      {"QxUnregisterUserData", {location}, Status("QxUnregisterUserData", R"("../../escape/x y")", 4, "Success")},
  });
}

TEST_F(UserDataMethods, UserDataRowsForTheDataFile) {
  ASSERT_EQ(Call("QxStartAcquisition"), Status("QxStartAcquisition", "", 4, "Success"));
  // 300 characters, more than the 255 a description slot keeps, so the third row shows the cut.
  const std::string longText(300, 'd');
  // The JSON-text parameters are echoed as strings, so their quotes and backslashes are escaped
  // once more in the expected reply.
  ExpectReplies({
      {"QxAddUserData",
       {"/row", "[]", "[1,2.5,-3]", "2"},
       Status("QxAddUserData", R"("/row","[]","[1,2.5,-3]",2)", 4, "Success")},
      {"QxAddUserData",
       {"/row", R"(["a","b\u00b5",7])", R"([1,"x",3])", "0"},
       Status("QxAddUserData", R"("/row","[\"a\",\"b\\u00b5\",7]","[1,\"x\",3]",0)", 4, "Success")},
      {"QxAddUserData",
       {"/row", R"([")" + longText + R"("])", "[4]", "0"},
       Status("QxAddUserData", R"("/row","[\")" + longText + R"(\"]","[4]",0)", 4, "Success")},
  });
  const std::vector<std::string> log = RecorderLog();
  std::vector<std::string> adds;
  for (const std::string& line : log) {
    if (line.find("SORVIKAddUserDataToDataFile") != std::string::npos) adds.push_back(line);
  }
  ASSERT_EQ(adds.size(), 3u);
  // Values are joined with ';', and an empty description array leaves the descriptions field out
  // of the line altogether.
  EXPECT_NE(adds[0].find(R"(values="1;2.5;-3")"), std::string::npos) << adds[0];
  EXPECT_EQ(adds[0].find("descriptions="), std::string::npos) << adds[0];
  // Texts arrive in Latin-1; a non-text element is an empty description and
  // a non-number element the value 0.
  EXPECT_NE(adds[1].find(R"(values="1;0;3")"), std::string::npos) << adds[1];
  EXPECT_NE(adds[1].find(R"(descriptions="a|b\xB5|")"), std::string::npos) << adds[1];
  // A description keeps the 255 characters its slot holds.
  EXPECT_NE(adds[2].find("descriptions=\"" + std::string(255, 'd') + "\""), std::string::npos) << adds[2];
  ASSERT_EQ(Call("QxStopAcquisition"), Status("QxStopAcquisition", "", 4, "Success"));
}

TEST_F(UserDataMethods, InvalidArraysGiveStatus10WithoutARequest) {
  ASSERT_EQ(Call("QxStartAcquisition"), Status("QxStartAcquisition", "", 4, "Success"));
  // The shared tail of every refusal: no data member follows the parameters.
  const std::string invalid = R"(,"result":10,"resultText":"Invalid parameter"})";
  struct Case {
    std::string method;
    std::vector<std::string> params;
    std::string echo;
  };
  // Cases that parse but are not arrays ("3", "{}", "2", "1") are refused, just like text that
  // does not parse. A description array must be either empty or as long as the data or count, so
  // ["a"] against three values fails.
  const Case cases[] = {
      // Rows: both texts parse, both are arrays, data has an element, a
      // description array matches the data.
      {"QxAddUserData", {"/u", "[", "[1]", "0"}, R"(["/u","[","[1]",0])"},
      {"QxAddUserData", {"/u", "[]", "1,2", "0"}, R"(["/u","[]","1,2",0])"},
      {"QxAddUserData", {"/u", "3", "[1]", "0"}, R"(["/u","3","[1]",0])"},
      {"QxAddUserData", {"/u", "[]", "{}", "0"}, R"(["/u","[]","{}",0])"},
      {"QxAddUserData", {"/u", "[]", "[]", "0"}, R"(["/u","[]","[]",0])"},
      {"QxAddUserData", {"/u", R"(["a"])", "[1,2,3]", "0"}, R"(["/u","[\"a\"]","[1,2,3]",0])"},
      // Registrations: the text parses, is an array, matches the count.
      {"QxRegisterUserDataBuf", {"/r", "2", "[", "0"}, R"(["/r",2,"[",0])"},
      {"QxRegisterUserDataWrite", {"/r", "2", "2", "0"}, R"(["/r",2,"2",0])"},
      {"QxRegisterUserDataNoStore", {"/r", "2", R"(["a"])"}, R"(["/r",2,"[\"a\"]"])"},
      {"QxRegisterUserDataBuf", {"/r", "1", R"(["a","b"])", "0"}, R"(["/r",1,"[\"a\",\"b\"]",0])"},
      // Writes: the text parses, is an array with an element.
      {"QxUpdateUserData", {"/r", "[1"}, R"(["/r","[1"])"},
      {"QxUpdateUserData", {"/r", "1"}, R"(["/r","1"])"},
      {"QxUpdateUserData", {"/r", "[]"}, R"(["/r","[]"])"},
  };
  // Counted after the acquisition has started, so that only the cases below could change it.
  const int before = LoggedRequests("UserData");
  for (const Case& c : cases) {
    // The whole body is compared as a string, so both the echo format and the member order count.
    EXPECT_EQ(Call(c.method, c.params), R"({"method":")" + c.method + R"(","parameters":)" + c.echo + invalid);
  }
  EXPECT_EQ(LoggedRequests("UserData"), before);
  ASSERT_EQ(Call("QxStopAcquisition"), Status("QxStopAcquisition", "", 4, "Success"));
}

}  // namespace
}  // namespace sorvik::test
