// Fuzz target: SorvikDll's direct access to a registered data source fed
// arbitrary mapping contents: the value block (a count, then the values)
// and the description block (a count, then 256-byte descriptions, the last
// one's range "[min;max]" and the pending-changes flag).
//
// The recorder stand-in runs in this process (present, no acquisition); the
// target plays the recorder's part of the source itself. Each input is:
//   uint16 value-block size, uint16 description-block size (each modulo
//   kMaxBlockBytes + 1; 0: the block does not exist), int32 element index,
//   double value, int32 element count, then the value block's bytes and the
//   description block's bytes.
// Bytes past the end of the input read as zeros. Every access runs once with
// the input's index, value and count, into arrays of exactly that count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SorvikDll.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"
#include "recorder/RecorderStandIn.h"

namespace {

using sorvik::fuzz::ByteReader;
using sorvik::platform::SharedMapping;

constexpr const char* kLocation = "/FuzzSource";
constexpr size_t kMaxBlockBytes = 4096;
// More elements than any block of kMaxBlockBytes holds (511 values), so
// counts beyond the source are asked for too.
constexpr int32_t kMaxElements = 1024;

class Source {
 public:
  Source() {
    standIn_ = std::make_unique<sorvik::sim::RecorderStandIn>(sorvik::sim::RecorderConfig{});
    if (!standIn_->Open()) std::abort();
    mutex_ = sorvik::platform::NamedMutex::CreateOrOpen(std::string(kLocation) + "Mutex");
    if (mutex_ == nullptr) std::abort();
    // A pending change is then given up at once rather than after 500 ms.
    _QxSetTimeout(1);
  }

  // Makes the value and description blocks with the given bytes, or removes
  // a block when its bytes are empty.
  void Publish(const std::string& values, const std::string& descriptions) {
    Write(std::string(kLocation) + "SharedMemory", values);
    Write(std::string(kLocation) + "DescSharedMemory", descriptions);
  }

 private:
  static void Write(const std::string& name, const std::string& bytes) {
    SharedMapping::UnlinkName(name);
    if (bytes.empty()) return;
    const auto mapping = SharedMapping::Create(name, bytes.size());
    if (mapping == nullptr || mapping->Map() == nullptr) std::abort();
    std::memcpy(mapping->view(), bytes.data(), bytes.size());
  }

  std::unique_ptr<sorvik::sim::RecorderStandIn> standIn_;
  std::unique_ptr<sorvik::platform::NamedMutex> mutex_;
};

std::string Block(ByteReader& in, size_t size) {
  std::string bytes(size, '\0');
  in.Read(bytes.data(), size);
  return bytes;
}

void Access(int32_t index, double value, int32_t count) {
  int32_t size = 0;
  (void)_QxQueryRegUserDataSize(kLocation, &size);

  std::vector<double> values(static_cast<size_t>(count > 0 ? count : 0));
  (void)_QxReadRegUserData(kLocation, count, values.data());

  int32_t descriptions = 0;
  (void)_QxGetRegUserDataDesc(kLocation, &descriptions, nullptr);
  if (count >= 0) {
    std::vector<char> texts(static_cast<size_t>(count) * 256);
    int32_t asked = count;
    (void)_QxGetRegUserDataDesc(kLocation, &asked, texts.data());
  }

  double minimum = 0;
  double maximum = 0;
  (void)_QxGetRegUserDataTargetRange(kLocation, index, &minimum, &maximum);
  (void)_QxSetRegUserDataTarget(kLocation, index, value, 0);
  (void)_QxUpdateUserData(kLocation, count, values.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Source* source = new Source();
  ByteReader in(data, size);
  const size_t valueBytes = in.Value<uint16_t>() % (kMaxBlockBytes + 1);
  const size_t descriptionBytes = in.Value<uint16_t>() % (kMaxBlockBytes + 1);
  const auto index = in.Value<int32_t>();
  const auto value = in.Value<double>();
  const auto count = in.Value<int32_t>();
  const std::string values = Block(in, valueBytes);
  const std::string descriptions = Block(in, descriptionBytes);
  source->Publish(values, descriptions);
  Access(index, value, count < -1 ? -1 : count > kMaxElements ? kMaxElements : count);
  return 0;
}
