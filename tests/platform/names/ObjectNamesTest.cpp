/*
 * Tests how EncodeObjectName turns an arbitrary byte string into one file-name component, and how
 * ShmObjectName builds object names from it. The name is a leading '/', the namespace, a kind tag
 * and the encoded name. Two tests work on strings alone, one also runs the helper process, and one
 * creates real objects of every kind and inspects /dev/shm. The last test also removes what it
 * created, because RemoveNamespaceObjects clears every object in the namespace, including handles
 * that are still open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"
#include "platform/WaitableTimer.h"

namespace sorvik::platform {
namespace {

// Letters, digits, '_', '-' and '.' pass unchanged; any other byte becomes '%' plus two uppercase
// hex digits, so '/' gives %2F and space gives %20. ".." stays as it is, while each slash around
// it is encoded.
TEST(ObjectNamesTest, EncodesBytesOutsideTheSafeSet) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"SORVIKStartDataAquisition", "SORVIKStartDataAquisition"},
      {"Sorvik_Dll-1.2", "Sorvik_Dll-1.2"},
      {"", ""},
      {"/", "%2F"},
      {"..", ".."},
      {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {"a b%~", "a%20b%25%7E"},
      {std::string("\xB5\x00\xFF", 3), "%B5%00%FF"},
  };
  // Streaming c.in names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(EncodeObjectName(c.in), c.out) << c.in;
}

// Trace: 300 'a' bytes encode to 300 bytes, above the 200-byte limit, so the result keeps a
// 180-byte prefix, then '~', then 16 hex digits. Name b differs only in its last byte, beyond the
// prefix, so the two results can differ only through the hash of the whole name.
TEST(ObjectNamesTest, LongNamesKeepAPrefixAndAHashOfTheWholeName) {
  const std::string a(300, 'a');
  std::string b = a;
  b.back() = 'b';
  const std::string ea = EncodeObjectName(a);
  // 180 + 1 + 16 = 197.
  ASSERT_EQ(ea.size(), 197u);
  EXPECT_EQ(ea.substr(0, 181), std::string(180, 'a') + "~");
  // Searching from 181 and finding npos means the tail holds only uppercase hex digits.
  EXPECT_EQ(ea.find_first_not_of("0123456789ABCDEF", 181), std::string::npos);
  EXPECT_NE(ea, EncodeObjectName(b));
  // The limit is inclusive: exactly 200 encoded bytes are kept whole.
  EXPECT_EQ(EncodeObjectName(std::string(200, 'x')), std::string(200, 'x')) << "200 bytes stay whole";
  // 67 slashes encode to 67 × 3 = 201 bytes, one past the limit, so they are shortened.
  EXPECT_EQ(EncodeObjectName(std::string(67, '/')).size(), 197u) << "201 bytes once encoded";
}

// Kind tags: "ev.", "mx.", "map." and "tm.", placed between namespace and encoded name.
TEST(ObjectNamesTest, KindAndNamespaceFormTheName) {
  const std::string& ns = test::TestNamespace();
  EXPECT_EQ(Namespace(), ns);
  EXPECT_EQ(ShmObjectName(ObjectKind::kEvent, "SORVIKStartDataAquisition"), "/" + ns + "ev.SORVIKStartDataAquisition");
  EXPECT_EQ(ShmObjectName(ObjectKind::kMutex, "M"), "/" + ns + "mx.M");
  EXPECT_EQ(ShmObjectName(ObjectKind::kMapping, "a/b"), "/" + ns + "map.a%2Fb");
  EXPECT_EQ(ShmObjectName(ObjectKind::kTimer, "T"), "/" + ns + "tm.T");

  // The namespace is encoded too, and read once.
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  // The namespace "../evil/" is encoded like a name, so its slashes become %2F before "ev.x" is
  // appended.
  auto line = child->Command("namespace ../evil/", "child: namespace");
  EXPECT_EQ(line.value_or(""), "child: namespace /..%2Fevil%2Fev.x");
  // The second value is ignored because the helper reads the namespace only once.
  line = child->Command("namespace other", "child: namespace");
  EXPECT_EQ(line.value_or(""), "child: namespace /..%2Fevil%2Fev.x");
}

// Hostile names of every kind end up as plain 0600 files directly in
// /dev/shm, named inside this namespace, and teardown removes them all.
TEST(ObjectNamesTest, HostileNamesStayInsideTheNamespace) {
  // Each hostile name is tried with all four kinds. 300 slashes encode to 900 bytes and 300 'n'
  // bytes stay 300, so both are shortened.
  const std::vector<std::string> names = {
      "/", "..", ".", "../x", "a/../../b", "/dev/shm/../../tmp/x", std::string(300, '/'), std::string(300, 'n')};
  std::vector<std::string> expected;
  std::vector<std::unique_ptr<NamedEvent>> events;
  std::vector<std::unique_ptr<NamedMutex>> mutexes;
  std::vector<std::unique_ptr<SharedMapping>> mappings;
  std::vector<std::unique_ptr<WaitableTimer>> timers;
  for (const auto& n : names) {
    events.push_back(NamedEvent::CreateOrOpen(n));
    mutexes.push_back(NamedMutex::CreateOrOpen(n));
    mappings.push_back(SharedMapping::Create(n, 16));
    timers.push_back(WaitableTimer::CreateOrOpen(n));
    ASSERT_TRUE(events.back() && mutexes.back() && mappings.back() && timers.back()) << n;
    for (ObjectKind k : {ObjectKind::kEvent, ObjectKind::kMutex, ObjectKind::kMapping, ObjectKind::kTimer}) {
      // substr(1) drops the leading '/', which the file name under /dev/shm does not carry.
      expected.push_back(ShmObjectName(k, n).substr(1));
    }
  }
  std::sort(expected.begin(), expected.end());
  // Eight names × four kinds give 32 entries; a duplicate would mean two objects share one file.
  ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end()) << "distinct names";
  // The listing must match the sorted vector exactly, order included.
  EXPECT_EQ(ListNamespaceObjects(), expected);

  const std::string& ns = test::TestNamespace();
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string file = entry.path().filename().string();
    // Files without the namespace belong to other tests or programs and are not counted.
    if (file.find(ns) == std::string::npos) continue;
    ++seen;
    // rfind(ns, 0) == 0 is a prefix test.
    EXPECT_EQ(file.rfind(ns, 0), 0u) << file;
    // Bound: the namespace, at most 4 bytes of kind tag ("map."), and at most 200 encoded bytes.
    EXPECT_LE(file.size(), ns.size() + 4 + 200) << file;
    struct stat st {};
    // lstat rather than stat, so a symbolic link is seen as itself and then fails S_ISREG.
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // No namespace file exists beyond the 32 expected.
  EXPECT_EQ(seen, expected.size());

  // Teardown: objects still open in this process go as well.
  EXPECT_EQ(RemoveNamespaceObjects(), static_cast<int>(expected.size()));
  EXPECT_TRUE(ListNamespaceObjects().empty());
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    EXPECT_EQ(entry.path().filename().string().find(ns), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace sorvik::platform
