/*
 * Tests a named shared-memory object through SharedMapping: opening a name that does not exist,
 * joining an object a helper process already created, and mapping, unmapping, resizing and
 * unlinking. The helper from StartPlatformChild creates and fills the object first, so the later
 * Create joins it rather than making a new one. Content written through one view is then read
 * through another. Each test uses its own object name, so the tests share no object.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/SharedMapping.h"

namespace sorvik::platform {
namespace {

TEST(SharedMappingTest, OpenOfMissingObjectReportsNotFound) {
  // Both access modes must report not found. result is preset to kOk and errno to 0, so a call
  // that left either untouched fails the check.
  for (bool readOnly : {true, false}) {
    MapResult result = MapResult::kOk;
    errno = 0;
    EXPECT_EQ(SharedMapping::Open("SORVIKSharedMemoryPeaks", readOnly, &result), nullptr);
    EXPECT_EQ(result, MapResult::kNotFound) << "readOnly " << readOnly;
    EXPECT_EQ(errno, ENOENT);
  }
  // Unlinking a name that was never created reports false.
  EXPECT_FALSE(SharedMapping::UnlinkName("SORVIKSharedMemoryPeaks"));
}

TEST(SharedMappingTest, SecondCreateKeepsTheFirstSizeAndContent) {
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Command("map-create SORVIKSharedMemoryDescriptor 100 hello", "child: map-create ok"));

  MapResult result = MapResult::kFailed;
  // The object already exists, so the 5000 asked for is ignored and ObjectSize stays at the
  // child's 100.
  auto recorder = SharedMapping::Create("SORVIKSharedMemoryDescriptor", 5000, &result);
  ASSERT_TRUE(recorder);
  EXPECT_EQ(result, MapResult::kOk);
  EXPECT_EQ(recorder->ObjectSize(), 100u);
  auto* rw = static_cast<char*>(recorder->Map());
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(recorder->MappedSize(), 100u);
  EXPECT_EQ(std::string(rw, 5), "hello");

  auto library = SharedMapping::Open("SORVIKSharedMemoryDescriptor", true, &result);
  ASSERT_TRUE(library);
  EXPECT_EQ(result, MapResult::kOk);
  auto* ro = static_cast<const char*>(library->Map());
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(library->MappedSize(), 100u);
  // Both views map the same object, so bytes written through the read-write view show at once in
  // the read-only one.
  std::memcpy(rw, "HELLO", 5);
  EXPECT_EQ(std::string(ro, 5), "HELLO");
  EXPECT_FALSE(library->Resize(200)) << "read-only handle";
}

TEST(SharedMappingTest, MapUnmapResizeUnlink) {
  auto mapping = SharedMapping::Create("SORVIKSharedMemoryBufTimes", 0);
  ASSERT_TRUE(mapping);
  // The object was created with size 0, so Map gives null until Resize gives it bytes.
  EXPECT_EQ(mapping->Map(), nullptr) << "an empty object cannot be mapped";
  ASSERT_TRUE(mapping->Resize(64));
  void* view = mapping->Map();
  ASSERT_NE(view, nullptr);
  // A second Map hands back the existing view instead of mapping again.
  EXPECT_EQ(mapping->Map(), view);
  EXPECT_EQ(mapping->MappedSize(), 64u);
  EXPECT_EQ(static_cast<unsigned char*>(view)[63], 0u) << "zero-filled";
  EXPECT_TRUE(mapping->Unmap());
  // A second Unmap has no view left to release.
  EXPECT_FALSE(mapping->Unmap());
  EXPECT_EQ(mapping->view(), nullptr);

  // Closing does not remove the object; unlinking does, while views stay.
  mapping.reset();
  auto again = SharedMapping::Open("SORVIKSharedMemoryBufTimes", false);
  ASSERT_TRUE(again);
  auto* bytes = static_cast<unsigned char*>(again->Map());
  ASSERT_NE(bytes, nullptr);
  // After Unlink the name is gone, yet the mapped bytes stay writable until they are unmapped.
  EXPECT_TRUE(again->Unlink());
  bytes[0] = 7;
  EXPECT_EQ(bytes[0], 7);
  MapResult result = MapResult::kOk;
  EXPECT_EQ(SharedMapping::Open("SORVIKSharedMemoryBufTimes", true, &result), nullptr);
  EXPECT_EQ(result, MapResult::kNotFound);
}

}  // namespace
}  // namespace sorvik::platform
