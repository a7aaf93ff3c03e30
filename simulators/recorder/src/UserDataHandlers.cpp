#include "recorder/UserDataHandlers.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "RegisteredSources.h"
#include "platform/SharedMapping.h"
#include "recorder/RecorderNames.h"
#include "sim/CommandWords.h"

namespace sorvik::sim {
namespace {

constexpr std::string_view kRowMapping = "SORVIKSharedMemoryUserData";
constexpr std::string_view kRowDescriptionMapping = "SORVIKSharedMemoryUserDataDescriptor";
constexpr size_t kDescriptionBytes = 256;
// Status values that ServeAddUserData writes back into AttributeInt.
constexpr int32_t kSuccess = 4;
constexpr int32_t kError = 5;
constexpr int32_t kFileNotFound = 3;
// Longer rows are noted by their first and last value only.
constexpr size_t kMaxNotedValues = 1000;

// What the handlers of one stand-in share. The hand-shake sequences are only
// touched on the dispatcher thread; the reply queue also by commands.
struct UserDataState {
  RegisteredSources sources;

  // A pending description sequence: the source it belongs to, the index the next text is stored
  // at, and how many texts remain.
  struct Registration {
    std::string location;
    int32_t next = 0;
    int32_t left = 0;
  };
  std::optional<Registration> registering;
  // A snapshot taken when the count is answered, with the cursor that later requests advance.
  std::vector<SourceInfo> listing;
  size_t listNext = 0;
  std::vector<std::string> describing;
  size_t describeNext = 0;

  std::mutex replyMu;
  // Statuses queued by "addreply"; each add that passes the mapping checks takes the front one
  // instead of kSuccess.
  std::deque<int32_t> addReplies;
};

std::mutex& StatesMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Per stand-in, so that installing again keeps the sources.
std::map<RecorderStandIn*, std::weak_ptr<UserDataState>>& States() {
  // Weak pointers, so the map never keeps a state alive; the handlers own it, and installing again
  // while they hold it reuses it.
  static auto* states = new std::map<RecorderStandIn*, std::weak_ptr<UserDataState>>();
  return *states;
}

// Stops at the first NUL or after `size` bytes, so a field without a terminator still yields at
// most `size` characters.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Zero-fills first and copies at most size - 1 bytes, so the field is always terminated and longer
// text is cut.
void PutText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// "%.17g" prints enough digits to round-trip a double; {1.5, 2} gives "1.5;2".
std::string FormatValues(const double* values, size_t n) {
  std::string out;
  char buf[32];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%.17g", values[i]);
    if (i > 0) out += ";";
    out += buf;
  }
  return out;
}

// When the mutex is not taken, `fn` does not run, so callers' locals keep their initial values (an
// empty location, a zero word).
void Fields(RequestContext& ctx, const std::function<void(SharedMemoryDescriptor&)>& fn) {
  if (!ctx.WithDescriptor(fn)) ctx.Note("error", "descriptor mutex not acquired");
}

void ServeAddUserData(UserDataState& state, RequestContext& ctx) {
  std::string location;
  int32_t word = 0;
  int32_t compression = 0;
  bool dataFile = false;
  Fields(ctx, [&](SharedMemoryDescriptor& d) {
    location = FieldText(d.AttributeObject, sizeof d.AttributeObject);
    word = d.AttributeInt;
    compression = d.AttributeType;
    dataFile = d.CurrentDataFileName[0] != '\0';
  });
  // The word packs the row count into the top 12 bits and the elements per row into the low 20:
  // 0x00300005 gives 3 rows of 5.
  const uint32_t rows = static_cast<uint32_t>(word) >> 20;
  const uint32_t n = static_cast<uint32_t>(word) & 0xFFFFF;
  ctx.Note("location", location);
  ctx.Note("word", std::to_string(word));
  ctx.Note("rows", std::to_string(rows));
  ctx.Note("nbrElements", std::to_string(n));
  ctx.Note("compressionLevel", std::to_string(compression));

  int32_t reply = kSuccess;
  auto data = platform::SharedMapping::Open(kRowMapping, true);
  // sizeof(double) makes the product size_t before the two counts are multiplied.
  const size_t need = sizeof(double) * rows * n;
  if (!data || data->Map() == nullptr || data->MappedSize() < need) {
    ctx.Note("error", "row mapping missing or too small");
    reply = kError;
  } else {
    ctx.Note("mappingBytes", std::to_string(data->MappedSize()));
    const auto* values = static_cast<const double*>(data->view());
    const size_t count = static_cast<size_t>(rows) * n;
    if (count <= kMaxNotedValues) {
      ctx.Note("values", FormatValues(values, count));
    } else if (count > 0) {
      ctx.Note("first", FormatValues(values, 1));
      ctx.Note("last", FormatValues(values + count - 1, 1));
    }
  }
  // The description mapping is optional and holds 256 bytes per element; it is read only for at
  // most kMaxNotedValues elements and joined with '|'.
  if (auto desc = platform::SharedMapping::Open(kRowDescriptionMapping, true);
      desc && n <= kMaxNotedValues && desc->Map() != nullptr && desc->MappedSize() >= kDescriptionBytes * n) {
    std::string texts;
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0) texts += "|";
      texts += FieldText(static_cast<const char*>(desc->view()) + kDescriptionBytes * i, kDescriptionBytes);
    }
    ctx.Note("descriptions", texts);
  }
  // A mapping error keeps kError and leaves the queued replies untouched.
  if (reply == kSuccess) {
    std::lock_guard<std::mutex> lock(state.replyMu);
    if (!state.addReplies.empty()) {
      reply = state.addReplies.front();
      state.addReplies.pop_front();
    }
  }
  // A missing data file name overrides every other reply, including a queued one that was already
  // taken.
  if (!dataFile) reply = kFileNotFound;
  ctx.Note("reply", std::to_string(reply));
  Fields(ctx, [&](SharedMemoryDescriptor& d) { d.AttributeInt = reply; });
}

void ServeRegister(UserDataState& state, RequestContext& ctx) {
  // While a sequence is pending, each request carries one description in AttributeObject, stored
  // at index `next`; after `left` requests the next one is read as a registration again.
  if (state.registering) {
    std::string text;
    Fields(ctx, [&](SharedMemoryDescriptor& d) { text = FieldText(d.AttributeObject, sizeof d.AttributeObject); });
    UserDataState::Registration& r = *state.registering;
    ctx.Note("phase", "description " + std::to_string(r.next));
    ctx.Note("location", r.location);
    ctx.Note("description", text);
    state.sources.SetDescription(r.location, r.next, text);
    ++r.next;
    if (--r.left <= 0) state.registering.reset();
    return;
  }
  std::string location;
  int32_t word = 0;
  Fields(ctx, [&](SharedMemoryDescriptor& d) {
    location = FieldText(d.AttributeObject, sizeof d.AttributeObject);
    word = d.AttributeInt;
  });
  // The sign says whether descriptions follow; the magnitude packs elements (low 16 bits),
  // compression (next 8) and kind (top 8). For -0x02030004: 4 elements, compression 3, kind 2, no
  // descriptions.
  const bool withDescriptions = word >= 0;
  const uint32_t w = withDescriptions ? static_cast<uint32_t>(word) : 0u - static_cast<uint32_t>(word);
  const int32_t n = static_cast<int32_t>(w & 0xFFFF);
  const int32_t compression = static_cast<int32_t>((w >> 16) & 0xFF);
  const int32_t kind = static_cast<int32_t>((w >> 24) & 0xFF);
  ctx.Note("phase", "register");
  ctx.Note("location", location);
  ctx.Note("word", std::to_string(word));
  ctx.Note("nbrElements", std::to_string(n));
  ctx.Note("compressionLevel", std::to_string(compression));
  ctx.Note("kind", std::to_string(kind));
  std::string error;
  // A failed registration is only noted; no reply is written to the descriptor.
  if (!state.sources.Register(location, n, kind, compression, &error)) ctx.Note("error", error);
  // The descriptions follow even when the source could not be made; they
  // must not be taken for registrations of their own.
  if (withDescriptions && n > 0) state.registering = UserDataState::Registration{location, 0, n};
}

void ServeUnregister(UserDataState& state, RequestContext& ctx) {
  std::string location;
  Fields(ctx, [&](SharedMemoryDescriptor& d) { location = FieldText(d.AttributeObject, sizeof d.AttributeObject); });
  ctx.Note("location", location);
  ctx.Note("found", state.sources.Unregister(location) ? "1" : "0");
  // Ends a pending sequence for the same source, so the next request is read as a new
  // registration.
  if (state.registering && state.registering->location == location) state.registering.reset();
}

void ServeQuerySources(UserDataState& state, RequestContext& ctx) {
  // Each request after the count hands out one source; after the last one the snapshot is cleared,
  // so the next request counts afresh.
  if (state.listNext < state.listing.size()) {
    const SourceInfo& s = state.listing[state.listNext];
    ctx.Note("phase", "source " + std::to_string(state.listNext));
    ctx.Note("location", s.location);
    Fields(ctx, [&](SharedMemoryDescriptor& d) {
      PutText(d.AttributeObject, sizeof d.AttributeObject, s.location);
      d.AttributeInt = s.nbrElements;
      d.AttributeType = s.kind;
    });
    if (++state.listNext == state.listing.size()) state.listing.clear();
    return;
  }
  // Sources registered after this point appear only after the next count; with none, the next
  // request counts again.
  state.listing = state.sources.List();
  state.listNext = 0;
  ctx.Note("phase", "count");
  ctx.Note("count", std::to_string(state.listing.size()));
  Fields(ctx, [&](SharedMemoryDescriptor& d) { d.AttributeInt = static_cast<int32_t>(state.listing.size()); });
}

void ServeQueryDescription(UserDataState& state, RequestContext& ctx) {
  // Each request after the count answers one description, in order, until the list is cleared.
  if (state.describeNext < state.describing.size()) {
    const std::string& text = state.describing[state.describeNext];
    ctx.Note("phase", "description " + std::to_string(state.describeNext));
    Fields(ctx, [&](SharedMemoryDescriptor& d) { PutText(d.AttributeObject, sizeof d.AttributeObject, text); });
    if (++state.describeNext == state.describing.size()) state.describing.clear();
    return;
  }
  std::string location;
  Fields(ctx, [&](SharedMemoryDescriptor& d) { location = FieldText(d.AttributeObject, sizeof d.AttributeObject); });
  state.describing.clear();
  state.describeNext = 0;
  if (auto info = state.sources.Find(location)) {
    state.describing = info->descriptions;
    // The count always equals nbrElements: missing texts become empty, surplus ones are dropped (3
    // elements with 1 stored give 3 answers, the last two empty). An unknown location gives 0.
    state.describing.resize(static_cast<size_t>(info->nbrElements));
  }
  ctx.Note("phase", "count");
  ctx.Note("location", location);
  ctx.Note("count", std::to_string(state.describing.size()));
  Fields(ctx, [&](SharedMemoryDescriptor& d) { d.AttributeInt = static_cast<int32_t>(state.describing.size()); });
}

std::shared_ptr<UserDataState> StateOf(RecorderStandIn& recorder) {
  std::lock_guard<std::mutex> lock(StatesMutex());
  auto it = States().find(&recorder);
  return it == States().end() ? nullptr : it->second.lock();
}

}  // namespace

void InstallUserDataHandlers(RecorderStandIn& recorder) {
  std::shared_ptr<UserDataState> state;
  {
    std::lock_guard<std::mutex> lock(StatesMutex());
    // operator[] inserts an empty weak pointer when absent; locking that or an expired one gives
    // null, so a fresh state is made.
    state = States()[&recorder].lock();
    if (!state) {
      state = std::make_shared<UserDataState>();
      States()[&recorder] = state;
    }
  }
  // Each handler holds its own copy of the shared pointer, which keeps the state alive while any
  // handler remains set.
  recorder.SetHandler(kAddUserDataEvent, [state](RequestContext& ctx) { ServeAddUserData(*state, ctx); });
  recorder.SetHandler(kRegisterUserDataEvent, [state](RequestContext& ctx) { ServeRegister(*state, ctx); });
  recorder.SetHandler(kUnregisterUserDataEvent, [state](RequestContext& ctx) { ServeUnregister(*state, ctx); });
  recorder.SetHandler(kQueryRegDataSourcesEvent, [state](RequestContext& ctx) { ServeQuerySources(*state, ctx); });
  recorder.SetHandler(kQueryRegDataDescriptionEvent,
                      [state](RequestContext& ctx) { ServeQueryDescription(*state, ctx); });
}

// Answers through *reply on success and *error on failure; both must be valid pointers.
bool ExecuteUserDataCommand(RecorderStandIn& recorder, std::string_view args, std::string* reply, std::string* error) {
  const auto words = SplitWords(args);
  auto state = StateOf(recorder);
  if (!state) {
    *error = "user data is not served";
    return false;
  }
  if (words.size() == 2 && words[0] == "flag") {
    const std::optional<int32_t> ms = ParseNumber<int32_t>(words[1]);
    // "never" removes the delay; any other word must be a non-negative number of milliseconds.
    if (words[1] == "never") {
      state->sources.SetFlagDelay(std::nullopt);
    } else if (ms && *ms >= 0) {
      state->sources.SetFlagDelay(std::chrono::milliseconds(*ms));
    } else {
      *error = "usage: userdata flag <ms>|never";
      return false;
    }
    *reply = "flag " + std::string(words[1]);
    return true;
  }
  if (words.size() == 2 && words[0] == "nomutex" && (words[1] == "on" || words[1] == "off")) {
    state->sources.SetNoMutex(words[1] == "on");
    *reply = "nomutex " + std::string(words[1]);
    return true;
  }
  // Replaces the whole queue rather than appending; with no numbers it empties the queue, and a
  // bad word leaves the old queue unchanged.
  if (!words.empty() && words[0] == "addreply") {
    std::deque<int32_t> replies;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::optional<int32_t> v = ParseNumber<int32_t>(words[i]);
      if (!v) {
        *error = "usage: userdata addreply [<status>...]";
        return false;
      }
      replies.push_back(*v);
    }
    std::lock_guard<std::mutex> lock(state->replyMu);
    state->addReplies = std::move(replies);
    *reply = "addreply " + std::to_string(state->addReplies.size());
    return true;
  }
  // Reports how many sources are registered and how many flags have been taken.
  if (words.size() == 1 && words[0] == "sources") {
    *reply = "count=" + std::to_string(state->sources.List().size()) +
             " taken=" + std::to_string(state->sources.FlagsTaken());
    return true;
  }
  *error = "usage: userdata flag <ms>|never | nomutex on|off | addreply [<status>...] | sources";
  return false;
}

}  // namespace sorvik::sim
