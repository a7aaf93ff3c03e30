/*
 * Carries out the user-data requests: adding rows to the data file, registering and unregistering
 * sources, listing the sources and reading a source's descriptions, each also exported behind an
 * exception guard. A request runs in a RequestSession. Begin starts it for an event, Exchange and
 * CountedExchange fill the shared descriptor and wait for the recorder's hand-shake, WithMailbox
 * reads the answer, and Conclude gives the final status. Exchanges made of several items keep a
 * count of items still owed to the recorder, so a call that stops early does not shift the next
 * call's items. Row values and descriptions travel in two named mappings that are made for each
 * chunk and removed afterwards.
 */
#include "userdata/UserDataRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "link/Library.h"
#include "link/RecorderMutexWait.h"
#include "platform/Debug.h"
#include "platform/SharedMapping.h"
#include "requests/RequestRoundTrip.h"
#include "userdata/RegUserDataSource.h"
#include "userdata/TextGuardedExport.h"

namespace sorvik::acquisition {
namespace {

// A location must fit in AttributeObject with two bytes of the field to spare.
constexpr size_t kMaxLocationChars = sizeof(SharedMemoryDescriptor{}.AttributeObject) - 2;
// Delivered texts are at most 254 characters, so the terminating NUL always falls inside the
// 256-byte record.
constexpr size_t kDeliveredTextChars = kUserDataDescriptionSize - 2;
// How long the direct path of the description query waits for the source's mutex.
constexpr uint32_t kDescriptionMutexWaitMs = 1000;
// The user-data hand-shakes: 2 ms sleeps, more than ApiTimeout.
constexpr PollSpec kPoll2{PollSpec::Order::kTestFirst, 2, 0, PollSpec::Compare::kExceeds, 0};

// One of the two row mappings, made for one chunk while the RC mutex is
// held. Its fixed name is shared by every client, so an object left by
// someone else is brought to this chunk's size before it is written, and
// the object is removed again when this one goes.
class RowMapping {
 public:
  // view_ stays null when any step fails: the create, the resize, the map, or a mapped size
  // smaller than the one asked for.
  RowMapping(const char* name, size_t size) {
    mapping_ = platform::SharedMapping::Create(name, size);
    if (!mapping_) return;
    // Resizing happens only when an existing object differs in size, for example one left by
    // another client's call with a different element count.
    if (mapping_->ObjectSize() != size && !mapping_->Resize(size)) return;
    if (mapping_->Map() == nullptr || mapping_->MappedSize() < size) return;
    view_ = static_cast<char*>(mapping_->view());
  }
  RowMapping(const RowMapping&) = delete;
  RowMapping& operator=(const RowMapping&) = delete;
  ~RowMapping() {
    if (!mapping_) return;
    // The view is unmapped before the name is unlinked, so the object is gone once this chunk's
    // session ends.
    mapping_->Unmap();
    mapping_->Unlink();
  }
  // The view, at least the requested size; null when it could not be made.
  char* view() const { return view_; }

 private:
  std::unique_ptr<platform::SharedMapping> mapping_;
  char* view_ = nullptr;
};

// Copies at most kDeliveredTextChars bytes of the (possibly unterminated)
// 256-byte field `field` into the 256-byte record `out`, NUL-terminated.
void DeliverText(char* out, const char* field) {
  // Example: a field with no NUL in its first 254 bytes gives n = 254 and out[254] = '\0'.
  const size_t n = strnlen(field, kDeliveredTextChars);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// Every user-data hand-shake polls with kPoll2; only the event and the time-out text differ
// between them.
HandshakeSpec UserDataHandshake(EventId event, const char* timeoutText) {
  HandshakeSpec spec;
  spec.event = event;
  spec.poll = kPoll2;
  spec.timeoutText = timeoutText;
  return spec;
}

// The size rule of the description query: with a null array only the count;
// otherwise as many as fit, and QxValueAdjusted with the count when the
// caller's differs.
int32_t DeliverDescriptions(int32_t count, int32_t* nbrElements, char* description,
                            const std::vector<std::string>& texts) {
  // A null array makes the call a size query, so the count is always answered with
  // QxValueAdjusted.
  if (description == nullptr) {
    *nbrElements = count;
    return QxValueAdjusted;
  }
  // Example: the caller offers 5 and the source has 3, so 3 are copied, *nbrElements becomes 3 and
  // the call returns QxValueAdjusted. A negative capacity copies nothing.
  const int32_t copies = std::min({std::max(*nbrElements, 0), count, static_cast<int32_t>(texts.size())});
  for (int32_t i = 0; i < copies; ++i) {
    DeliverText(description + kUserDataDescriptionSize * static_cast<size_t>(i), texts[i].c_str());
  }
  if (*nbrElements == count) return QxSuccess;
  *nbrElements = count;
  return QxValueAdjusted;
}

// Sends one chunk as its own request: it begins a session, fills the row mappings, exchanges the
// descriptor and reads the recorder's status for the chunk.
int32_t SendRowChunk(UpdateThread& context, const char* location, int32_t nbrElements, int32_t rowsInChunk,
                     size_t dataBytes, const double* rows, const char* description, int32_t compressionLevel) {
  RequestSession session(context);
  const int32_t begun = session.Begin(EventId::kAddUserDataToDataFile);
  if (begun != QxSuccess) return begun;
  // Declared after the session: the mappings go before the RC mutex is
  // released, so no other client ever finds them half written.
  RowMapping dataMapping(kUserDataRowMappingName, dataBytes);
  if (dataMapping.view() == nullptr) return QxError;
  std::unique_ptr<RowMapping> descMapping;
  // One 256-byte record per element, e.g. 4 elements make 1024 bytes. The same descriptions go
  // with every chunk.
  const size_t descBytes = kUserDataDescriptionSize * static_cast<size_t>(nbrElements);
  if (description != nullptr) {
    descMapping = std::make_unique<RowMapping>(kUserDataRowDescriptionMappingName, descBytes);
    if (descMapping->view() == nullptr) return QxError;
  }

  // Only this chunk's rows are copied. The mapping is sized for a full chunk, so the last and
  // shorter chunk leaves its tail unused.
  std::memcpy(dataMapping.view(), rows, sizeof(double) * static_cast<size_t>(nbrElements) * rowsInChunk);
  if (descMapping) std::memcpy(descMapping->view(), description, descBytes);
  // A chunk the recorder did not take in time counts as failed (QxError).
  const int32_t sent = session.Exchange(
      [&](SharedMemoryDescriptor& d) {
        CopyField(d.AttributeObject, sizeof d.AttributeObject, location);
        // Rows are packed from bit 20 up and the element count below that: 3 rows of 4 elements
        // give (3 << 20) + 4 = 3145732.
        d.AttributeInt = (rowsInChunk << 20) + nbrElements;
        d.AttributeType = compressionLevel;
      },
      UserDataHandshake(EventId::kAddUserDataToDataFile, "SorvikDll: Timeout in QxAddUserData function\n"));
  // Every failure other than a recorder that is not running is reported as QxError.
  if (sent != QxSuccess) return session.Conclude(sent == QxRecorderNotRunning ? sent : QxError);
  int32_t status = QxError;
  // The recorder's status for the chunk comes back in AttributeInt; an unreadable mailbox counts
  // as QxError.
  if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { status = d.AttributeInt; })) status = QxError;
  return session.Conclude(status);
}

}  // namespace

int32_t RegisterWord(int32_t nbrElements, int32_t compressionLevel, UserDataKind kind, bool withDescriptions) {
  // The element count sits in the low bits, the compression level from bit 16 and the kind from
  // bit 24. Example: 10 elements, level 3 and a kind of value 1 give 10 + 196608 + 16777216 =
  // 16973834, or -16973834 without descriptions.
  const int32_t word = (compressionLevel << 16) + (static_cast<int32_t>(kind) << 24) + nbrElements;
  return withDescriptions ? word : -word;
}

int32_t AddUserDataMultiRow(const char* location, int32_t nbrElements, int32_t nbrRows, const char* description,
                            const double* data, int32_t compressionLevel) {
  // Null data is refused, and logged, before any bounds or recorder check.
  if (data == nullptr) {
    platform::DebugOutput("SorvikDll::QxAddUserDataMultiRow: Data is NULL!\n");
    return QxError;
  }
  if (nbrRows < 1 || nbrElements < 1 || nbrElements > kMaxUserDataElements) return QxOutOfBounds;
  if (!RecorderRunning()) return QxRecorderNotRunning;
  if (!AcquisitionRunning()) return QxAcquisitionInactive;
  UpdateThread* context = EnsureInitialized();
  if (context == nullptr) return QxRecorderNotRunning;
  if (!FitsField(location, kMaxLocationChars)) return QxError;

  // A short session of its own reads the current data file name; it ends with the block, before
  // the chunks begin their own sessions. An empty name means there is no data file.
  bool noDataFile = true;
  {
    RequestSession session(*context);
    if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { noDataFile = d.CurrentDataFileName[0] == '\0'; })) {
      return QxError;
    }
  }
  if (noDataFile) return QxFileNotFound;

  const size_t rowDoubles = static_cast<size_t>(nbrElements);
  // The chunk size is computed once: a full chunk, or all rows when there are fewer. Every chunk
  // then uses one mapping size.
  const size_t dataBytes = sizeof(double) * rowDoubles * static_cast<size_t>(std::min(nbrRows, kUserDataRowsPerChunk));
  int32_t rowsSent = 0;
  while (rowsSent < nbrRows) {
    // Example: with a chunk size of 100, 250 rows would go as 100, 100 and 50. Each chunk starts
    // rowDoubles * rowsSent values into data.
    const int32_t rowsInChunk = std::min(nbrRows - rowsSent, kUserDataRowsPerChunk);
    const int32_t status =
        SendRowChunk(*context, location, nbrElements, rowsInChunk, dataBytes,
                     data + rowDoubles * static_cast<size_t>(rowsSent), description, compressionLevel);
    // A later chunk's success must not hide a lost one.
    if (status != QxSuccess) return status;
    rowsSent += rowsInChunk;
  }
  return QxSuccess;
}

int32_t RegisterUserData(const char* location, int32_t nbrElements, const char* description, int32_t compressionLevel,
                         UserDataKind kind) {
  if (nbrElements < 1) return QxError;
  // Values that do not fit their fields of the word would change its other
  // fields.
  if (nbrElements > kMaxRegisteredElements || compressionLevel < 0 || compressionLevel > kMaxCompressionLevel) {
    return QxError;
  }
  if (!FitsField(location, kMaxLocationChars)) return QxError;
  UpdateThread* context = nullptr;
  int32_t status = AdmitRequest(StateRule::kRefuseWhileActive, &context);
  if (status != QxSuccess) return status;

  // A description array makes the word positive; without one it is negated.
  const int32_t word = RegisterWord(nbrElements, compressionLevel, kind, description != nullptr);
  RequestSession session(*context);
  status = session.Begin(EventId::kRegisterUserData);
  if (status != QxSuccess) return status;
  const HandshakeSpec handshake =
      UserDataHandshake(EventId::kRegisterUserData, "SorvikDll: Timeout in RegisterUserData function\n");
  // With descriptions, one is sent per element, each in its own exchange after the word.
  const int32_t descriptions = description != nullptr ? nbrElements : 0;
  // The recorder counts the descriptions the word announced: those this
  // call does not send are owed (blank), so that the next registration's
  // word is not taken for a description; the call answers the time-out.
  auto owing = [&](int64_t sent) {
    // Example with 4 descriptions: if the word's exchange fails, owing(0) leaves 4 blank
    // descriptions owed; if the exchange of the second description (i = 1) fails, owing(2) leaves
    // 2 owed.
    return RequestSession::Owing{int64_t{descriptions} - sent, 0, OwedFill::kBlankDescription};
  };
  status = session.CountedExchange(
      [&](SharedMemoryDescriptor& d) {
        CopyField(d.AttributeObject, sizeof d.AttributeObject, location);
        d.AttributeInt = word;
      },
      handshake, owing(0));
  // The loop stops at the first exchange that does not succeed, and that status is concluded.
  for (int32_t i = 0; i < descriptions && status == QxSuccess; ++i) {
    status = session.CountedExchange(
        [&](SharedMemoryDescriptor& d) {
          std::memcpy(d.AttributeObject, description + kUserDataDescriptionSize * static_cast<size_t>(i),
                      sizeof d.AttributeObject);
        },
        handshake, owing(i + 1));
  }
  return session.Conclude(status);
}

// Runs as a generic request: the check validates the location's length, the write copies it into
// the descriptor, and the hand-shake has no time-out text.
int32_t UnregisterUserData(const char* location) {
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.check = [location](UpdateThread&) {
    return FitsField(location, kMaxLocationChars) ? int32_t{QxSuccess} : int32_t{QxError};
  };
  spec.write = [location](SharedMemoryDescriptor& d) {
    CopyField(d.AttributeObject, sizeof d.AttributeObject, location);
    return int32_t{QxSuccess};
  };
  spec.handshake = UserDataHandshake(EventId::kUnregisterUserData, nullptr);
  return RunRequest(spec);
}

int32_t GetRegUserDataSources(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type) {
  UpdateThread* context = nullptr;
  int32_t status = AdmitRequest(StateRule::kNone, &context);
  if (status != QxSuccess) return status;
  // A positive *arrayLength needs all three arrays. With 0 or less, null arrays make the call a
  // count query.
  if (arrayLength == nullptr) return QxError;
  const bool arrays = location != nullptr && nbrElements != nullptr && type != nullptr;
  if (*arrayLength >= 1 && !arrays) return QxError;

  RequestSession session(*context);
  status = session.Begin(EventId::kQueryRegDataSources);
  if (status != QxSuccess) return status;
  // One budget for every hand-shake of the exchange.
  uint32_t elapsed = 0;
  const HandshakeSpec handshake =
      UserDataHandshake(EventId::kQueryRegDataSources, "SorvikDll: Timeout in QxGetRegUserDataSources function\n");
  // The recorder counts the sources its first answer announced: those this
  // call does not ask for are owed, so the next listing is not answered
  // with them.
  status = session.CountedHandshake(handshake, RequestSession::Owing{0, kMaxListedSources, OwedFill::kNone}, &elapsed);
  if (status != QxSuccess) return session.Conclude(status);
  int32_t count = 0;
  if (session.WithMailbox([&](SharedMemoryDescriptor& d) { count = d.AttributeInt; })) {
    // The announced count becomes the number of items owed only when it lies within [0,
    // kMaxListedSources]; otherwise nothing is owed and the call fails below.
    session.OweItems(count >= 0 && count <= kMaxListedSources ? count : 0);
  } else {
    count = 0;
  }
  if (count < 0 || count > kMaxListedSources) {
    platform::DebugOutput("SorvikDll: QxGetRegUserDataSources: recorder announced " + ToString(count) + " sources\n");
    return session.Conclude(QxError);
  }

  struct Source {
    char location[kUserDataDescriptionSize];
    int32_t nbrElements;
    int32_t type;
  };
  // Only what the caller can take is kept, whatever count the recorder gave.
  const int32_t keep = arrays ? *arrayLength : 0;
  std::vector<Source> sources;
  int32_t collected = 0;
  for (int32_t i = 0; i < count; ++i) {
    // After item i is read, count - i - 1 items are still owed: with 5 announced, 4 remain after
    // the first.
    status = session.CountedHandshake(handshake, RequestSession::Owing{count - i - 1, 0, OwedFill::kNone}, &elapsed);
    if (status != QxSuccess) return session.Conclude(status);
    Source s{};
    if (!session.WithMailbox([&](SharedMemoryDescriptor& d) {
          DeliverText(s.location, d.AttributeObject);
          s.nbrElements = d.AttributeInt;
          s.type = d.AttributeType;
        })) {
      // A source whose mailbox could not be read is skipped and is not counted in collected.
      continue;
    }
    // collected counts every source that was read, while only the first keep of them are stored.
    if (collected < keep) sources.push_back(s);
    ++collected;
  }

  // Nothing is delivered from a recorder that is gone.
  status = session.Conclude(QxSuccess);
  if (status != QxSuccess) return status;
  // Without arrays the number of sources is answered with QxValueAdjusted.
  if (!arrays) {
    *arrayLength = collected;
    return QxValueAdjusted;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    // Each location record is copied whole; DeliverText has already NUL-terminated it.
    std::memcpy(location + kUserDataDescriptionSize * i, sources[i].location, kUserDataDescriptionSize);
    nbrElements[i] = sources[i].nbrElements;
    type[i] = sources[i].type;
  }
  // Example: *arrayLength 10 with 3 sources copies 3, sets *arrayLength to 3 and returns
  // QxValueAdjusted.
  if (*arrayLength == collected) return QxSuccess;
  *arrayLength = collected;
  return QxValueAdjusted;
}

// Reads the description block directly under the source's mutex when that mutex exists in the
// namespace; otherwise it asks the recorder for the descriptions one by one.
int32_t GetRegUserDataDesc(const char* location, int32_t* nbrElements, char* description) {
  UpdateThread* context = nullptr;
  int32_t status = AdmitRequest(StateRule::kNone, &context);
  if (status != QxSuccess) return status;
  if (nbrElements == nullptr || location == nullptr) return QxError;
  // A nonzero capacity with a null array is refused; a negative capacity keeps nothing.
  if (*nbrElements != 0 && description == nullptr) return QxError;
  const int32_t keep = description != nullptr ? std::max(*nbrElements, 0) : 0;

  RegUserDataSource source(location);
  if (source.MutexExists()) {
    // A mutex that could not be opened is treated as a failed wait.
    const RecorderMutexWait held = source.OpenMutex() ? LockWhileRecorderLives(*context, context->LiveRecorderStart(),
                                                                               source.mutex(), kDescriptionMutexWaitMs)
                                                      : RecorderMutexWait::kFailed;
    // The descriptions of a recorder that is gone are not its successor's.
    if (held == RecorderMutexWait::kRecorderGone) return QxRecorderNotRunning;
    if (held != RecorderMutexWait::kHeld) {
      platform::DebugOutput("SorvikDll::QxGetRegUserDataDesc: failed to acquire description mutex\n");
      return QxError;
    }
    // Declared after source, this guard is destroyed first, so the mutex is released on every
    // return below before the source's handles close.
    platform::NamedMutexRelease release(&source.mutex());
    bool mapFailed = false;
    if (source.OpenDescriptions(&mapFailed) != platform::MapResult::kOk) {
      platform::DebugOutput(mapFailed ? "SorvikDll::QxGetRegUserDataDesc: MapViewOfFile failed\n"
                                      : "SorvikDll::QxGetRegUserDataDesc: OpenFileMapping failed\n");
      return QxError;
    }
    const int32_t count = source.DescriptionCount();
    std::vector<std::string> texts;
    // Only min(count, keep) texts are read, but the full count is reported to the caller.
    for (int32_t i = 0; i < std::min(count, keep); ++i) texts.emplace_back(source.Description(i));
    return DeliverDescriptions(count, nbrElements, description, texts);
  }

  // The location's length is checked only on the recorder path, where it is copied into the
  // descriptor.
  if (!FitsField(location, kMaxLocationChars)) return QxError;
  RequestSession session(*context);
  status = session.Begin(EventId::kQueryRegDataDescription);
  if (status != QxSuccess) return status;
  const HandshakeSpec handshake = UserDataHandshake(EventId::kQueryRegDataDescription, nullptr);
  // Counted as the listing of sources is.
  status = session.CountedExchange(
      [&](SharedMemoryDescriptor& d) { CopyField(d.AttributeObject, sizeof d.AttributeObject, location); }, handshake,
      RequestSession::Owing{0, kMaxRegisteredElements, OwedFill::kNone});
  if (status != QxSuccess) return session.Conclude(status);
  int32_t count = 0;
  if (session.WithMailbox([&](SharedMemoryDescriptor& d) { count = d.AttributeInt; })) {
    session.OweItems(count > 0 && count <= kMaxRegisteredElements ? count : 0);
    // An announced count of 0 or less ends the call with QxNoData once the session has been
    // concluded.
    if (count <= 0) return session.Conclude(QxNoData);
  } else {
    count = 0;
  }
  // No source has more descriptions than elements.
  if (count > kMaxRegisteredElements) {
    platform::DebugOutput("SorvikDll: QxGetRegUserDataDesc: recorder announced " + ToString(count) + " descriptions\n");
    return session.Conclude(QxError);
  }
  std::vector<std::string> texts;
  for (int32_t i = 0; i < count; ++i) {
    status = session.CountedHandshake(handshake, RequestSession::Owing{count - i - 1, 0, OwedFill::kNone});
    if (status != QxSuccess) return session.Conclude(status);
    char text[kUserDataDescriptionSize] = {};
    // A mailbox that cannot be read leaves this text empty, and it is still delivered at position
    // i.
    session.WithMailbox([&](SharedMemoryDescriptor& d) { DeliverText(text, d.AttributeObject); });
    if (i < keep) texts.emplace_back(text);
  }
  // The session is concluded before anything is delivered, so nothing comes from a recorder that
  // has gone.
  status = session.Conclude(QxSuccess);
  if (status != QxSuccess) return status;
  return DeliverDescriptions(count, nbrElements, description, texts);
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxAddUserData(const char* location, int32_t nbrElements, const char* description, const double* data,
                                 int32_t compressionLevel) {
  return GuardedExport("_QxAddUserData", int32_t{QxError}, [&] {
    // A single row goes through the multi-row path with nbrRows = 1.
    return acq::AddUserDataMultiRow(location, nbrElements, 1, description, data, compressionLevel);
  });
}

QX_EXPORT int32_t _QxAddUserDataMultiRow(const char* location, int32_t nbrElements, int32_t nbrRows,
                                         const char* description, const double* data, int32_t compressionLevel) {
  return GuardedExport("_QxAddUserDataMultiRow", int32_t{QxError}, [&] {
    return acq::AddUserDataMultiRow(location, nbrElements, nbrRows, description, data, compressionLevel);
  });
}

namespace {
// All three register exports log this same text when an exception escapes.
constexpr const char* kRegisterUnhandled = "SorvikDll::RegisterUserData: unhandled exception!\n";
}

QX_EXPORT int32_t _QxRegisterUserDataBuf(const char* location, int32_t nbrElements, const char* description,
                                         int32_t compressionLevel) {
  return acq::TextGuardedExport("_QxRegisterUserDataBuf", kRegisterUnhandled, [&] {
    return acq::RegisterUserData(location, nbrElements, description, compressionLevel, acq::UserDataKind::kPerBuffer);
  });
}

QX_EXPORT int32_t _QxRegisterUserDataWrite(const char* location, int32_t nbrElements, const char* description,
                                           int32_t compressionLevel) {
  return acq::TextGuardedExport("_QxRegisterUserDataWrite", kRegisterUnhandled, [&] {
    return acq::RegisterUserData(location, nbrElements, description, compressionLevel, acq::UserDataKind::kPerWrite);
  });
}

QX_EXPORT int32_t _QxRegisterUserDataNoStore(const char* location, int32_t nbrElements, const char* description) {
  return acq::TextGuardedExport("_QxRegisterUserDataNoStore", kRegisterUnhandled, [&] {
    // Sources that are not stored are registered with compression level 0.
    return acq::RegisterUserData(location, nbrElements, description, 0, acq::UserDataKind::kNotStored);
  });
}

QX_EXPORT int32_t _QxUnregisterUserData(const char* location) {
  return acq::TextGuardedExport("_QxUnregisterUserData", "SorvikDll::QxUnregisterUserData: unhandled exception!\n",
                                [&] { return acq::UnregisterUserData(location); });
}

QX_EXPORT int32_t _QxGetRegUserDataSources(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type) {
  return acq::TextGuardedExport("_QxGetRegUserDataSources",
                                "SorvikDll::QxGetRegUserDataSources: unhandled exception!\n",
                                [&] { return acq::GetRegUserDataSources(arrayLength, location, nbrElements, type); });
}

QX_EXPORT int32_t _QxGetRegUserDataDesc(const char* location, int32_t* nbrElements, char* description) {
  return acq::TextGuardedExport("_QxGetRegUserDataDesc", "SorvikDll::QxGetRegUserDataDesc: unhandled exception!\n",
                                [&] { return acq::GetRegUserDataDesc(location, nbrElements, description); });
}
