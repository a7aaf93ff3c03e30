#include "recorder/CommandHandlers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "recorder/RecorderNames.h"

namespace sorvik::sim {
namespace {

// The value AttributeType takes when the recorder could not add an attribute.
constexpr int32_t kAttributeFailed = -1;

// Runs `fn` on the descriptor; a request whose fields cannot be read is
// noted as such.
void WithFields(RequestContext& ctx, const std::function<void(SharedMemoryDescriptor&)>& fn) {
  if (!ctx.WithDescriptor(fn)) ctx.Note("error", "descriptor mutex not acquired");
}

void InstallSettingsFile(RecorderStandIn& recorder, std::string_view event, std::optional<std::string> echo) {
  recorder.SetHandler(event, [echo](RequestContext& ctx) {
    WithFields(ctx, [&](SharedMemoryDescriptor& d) {
      ctx.NoteField(d, "chIniFileName");
      // Without an echo, the name the client wrote stays as it is.
      if (!echo) return;
      std::memset(d.chIniFileName, 0, sizeof d.chIniFileName);
      // The field is zeroed before the copy and at most one byte less than its size is copied, so
      // the name always ends with a zero byte, even when the echo is longer.
      std::memcpy(d.chIniFileName, echo->data(), std::min(echo->size(), sizeof d.chIniFileName - 1));
    });
  });
}

void InstallAttribute(RecorderStandIn& recorder, bool fail) {
  recorder.SetHandler(kAddAttributeEvent, [fail](RequestContext& ctx) {
    WithFields(ctx, [&](SharedMemoryDescriptor& d) {
      for (const char* field : {"AttributeType", "AttributeObject", "AttributeName", "AttributeInt", "AttributeDouble",
                                "AcquisitionLogText"}) {
        ctx.NoteField(d, field);
      }
      // AttributeType is set to -1 when failing on purpose or when no data file is current.
      // Otherwise it keeps the value the client wrote.
      if (fail || d.CurrentDataFileName[0] == '\0') d.AttributeType = kAttributeFailed;
    });
  });
}

void InstallVarNbrMemories(RecorderStandIn& recorder) {
  // A header announces NbrSteps step hand-shakes; the handler runs on the
  // dispatcher thread only, so the count needs no lock.
  struct Table {
    int32_t stepsLeft = 0;
    int32_t nextStep = 0;
  };
  auto table = std::make_shared<Table>();
  recorder.SetHandler(kConfigVarNbrMemoriesEvent, [table](RequestContext& ctx) {
    WithFields(ctx, [&](SharedMemoryDescriptor& d) {
      // Take NbrSteps = 2: the calls run header, step 0, step 1, then header again. A negative or
      // zero NbrSteps makes the next call a header once more.
      if (table->stepsLeft <= 0) {
        ctx.Note("phase", "header");
        ctx.NoteField(d, "EnableVarNbrMemories");
        ctx.NoteField(d, "NbrSteps");
        table->stepsLeft = std::max(d.NbrSteps, 0);
        table->nextStep = 0;
        return;
      }
      ctx.Note("phase", "step " + std::to_string(table->nextStep));
      ctx.NoteField(d, "CurrentStepAtBuf");
      ctx.NoteField(d, "NbrMemoriesForCurrentStep");
      ++table->nextStep;
      --table->stepsLeft;
    });
  });
}

}  // namespace

void InstallCommandHandlers(RecorderStandIn& recorder) {
  // std::nullopt leaves the settings-file name as the client wrote it.
  InstallSettingsFile(recorder, kLoadIniFileEvent, std::nullopt);
  InstallSettingsFile(recorder, kSaveIniFileEvent, std::nullopt);
  InstallAttribute(recorder, false);
  InstallVarNbrMemories(recorder);
  recorder.SetHandler(kShowConfigWindowEvent, [](RequestContext& ctx) {
    WithFields(ctx, [&](SharedMemoryDescriptor& d) { ctx.NoteField(d, "AttributeInt"); });
  });
  recorder.SetHandler(kAddLogEntryEvent, [](RequestContext& ctx) {
    WithFields(ctx, [&](SharedMemoryDescriptor& d) {
      ctx.NoteField(d, "AcquisitionLogText");
      ctx.NoteField(d, "AcquisitionLogTime");
    });
  });
  // A continue request turns off the wait-for-continue signal.
  recorder.SetHandler(kContinueEvent,
                      [](RequestContext& ctx) { ctx.recorder().SignalEvent(kWaitForContinueEvent, false); });
}

void SetSettingsFileEcho(RecorderStandIn& recorder, std::optional<std::string> echo) {
  InstallSettingsFile(recorder, kLoadIniFileEvent, echo);
  InstallSettingsFile(recorder, kSaveIniFileEvent, echo);
}

void SetAttributeFailure(RecorderStandIn& recorder, bool fail) { InstallAttribute(recorder, fail); }

}  // namespace sorvik::sim
