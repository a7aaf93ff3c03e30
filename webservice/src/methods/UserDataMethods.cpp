// Actions of the user-data methods: rows of values for the data file,
// registered data sources (register, list, describe, read, write, set a
// target) and their removal.
//
// A location from the request is passed on as it came; the library turns
// it into object names through the platform layer's name encoding.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SorvikDll.h"
#include "api/ApiArrays.h"
#include "json/JsonReply.h"
#include "methods/AcquisitionMethodGroups.h"
#include "methods/SizedReplies.h"

namespace sorvik::ws {
namespace {

using RegisterFn = int32_t (*)(const char*, int32_t, const char*, int32_t);

// Caller arrays for an in/out count: never a null pointer, so a count of 0
// is asked for as such, and never fewer elements than the count handed in.
size_t Capacity(int32_t count) { return static_cast<size_t>(std::max(count, 1)); }

// What a call that may return a larger count than it was given filled in.
size_t Filled(size_t allocated, int32_t returned) {
  // Clamps the count the library wrote back into the range 0 to allocated, so reading never runs
  // past the buffer. With 3 allocated, a returned 5 gives 3 and a returned -1 gives 0.
  return std::min(allocated, static_cast<size_t>(std::max(returned, 0)));
}

// An empty slot buffer is handed to the library as a null pointer instead of the data pointer of
// an empty vector.
const char* SlotsOrNull(const std::vector<char>& slots) { return slots.empty() ? nullptr : slots.data(); }

// Arguments are 0 location, 1 descriptions and 2 values (both as JSON array texts), and 3
// compression level. The request gets QxInvalidParameter unless both texts parse as arrays, there
// is at least one value, and the descriptions are either none or one per value. Values [1, 2] with
// descriptions ["a"] are refused; with [] they pass.
void AddUserData(const ApiArgs& args, cJSON* reply) {
  const JsonArrayParam description(args.Raw(1));
  const JsonArrayParam data(args.Raw(2));
  const bool valid = description.parsed() && data.parsed() && description.isArray() && data.isArray() &&
                     data.count() >= 1 && (description.count() == 0 || description.count() == data.count());
  if (!valid) {
    AddStatus(reply, QxInvalidParameter);
    return;
  }
  const std::vector<char> slots = description.TextSlots();
  const std::vector<double> values = data.Numbers();
  AddStatus(reply, _QxAddUserData(args.Text(0), static_cast<int32_t>(values.size()), SlotsOrNull(slots), values.data(),
                                  args.Int(3)));
}

// The descriptions of a registration, or false when they do not fit the
// element count.
bool RegistrationDescriptions(const ApiArgs& args, std::vector<char>* slots) {
  const JsonArrayParam description(args.Raw(2));
  if (!description.parsed() || !description.isArray()) return false;
  // Argument 1 is the element count. With 3 elements, 2 descriptions fail, while 0 or 3 pass;
  // *slots is left untouched on failure.
  if (description.count() != 0 && description.count() != args.Int(1)) return false;
  *slots = description.TextSlots();
  return true;
}

// Shared by the buffered and the write registrations, whose library calls take the same four
// arguments: location, element count, descriptions and compression level.
void RegisterWith(RegisterFn registerSource, const ApiArgs& args, cJSON* reply) {
  std::vector<char> slots;
  if (!RegistrationDescriptions(args, &slots)) {
    AddStatus(reply, QxInvalidParameter);
    return;
  }
  AddStatus(reply, registerSource(args.Text(0), args.Int(1), SlotsOrNull(slots), args.Int(3)));
}

void RegisterUserDataBuf(const ApiArgs& args, cJSON* reply) { RegisterWith(_QxRegisterUserDataBuf, args, reply); }

void RegisterUserDataWrite(const ApiArgs& args, cJSON* reply) { RegisterWith(_QxRegisterUserDataWrite, args, reply); }

// Kept apart from RegisterWith because this library call takes no compression level, so its
// request has three parameters.
void RegisterUserDataNoStore(const ApiArgs& args, cJSON* reply) {
  std::vector<char> slots;
  if (!RegistrationDescriptions(args, &slots)) {
    AddStatus(reply, QxInvalidParameter);
    return;
  }
  AddStatus(reply, _QxRegisterUserDataNoStore(args.Text(0), args.Int(1), SlotsOrNull(slots)));
}

void UnregisterUserData(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxUnregisterUserData(args.Text(0))); }

// At least one value is required. The count passed is the number of values in the array, not a
// registered size.
void UpdateUserData(const ApiArgs& args, cJSON* reply) {
  const JsonArrayParam data(args.Raw(1));
  if (!data.parsed() || !data.isArray() || data.count() < 1) {
    AddStatus(reply, QxInvalidParameter);
    return;
  }
  const std::vector<double> values = data.Numbers();
  AddStatus(reply, _QxUpdateUserData(args.Text(0), static_cast<int32_t>(values.size()), values.data()));
}

// Asks for the size of the source first, then reads that many values. A failed size query ends the
// reply with its status alone.
void GetRegUserData(const ApiArgs& args, cJSON* reply) {
  int32_t count = 0;
  const int status = _QxQueryRegUserDataSize(args.Text(0), &count);
  if (status != QxSuccess) {
    AddStatus(reply, status);
    return;
  }
  count = std::max(count, 0);
  // Capacity keeps at least one element, so the read gets a real pointer even for a count of 0,
  // while the count handed over stays 0.
  std::vector<double> values(Capacity(count), 0.0);
  const int readStatus = _QxReadRegUserData(args.Text(0), count, values.data());
  // "data" is added whatever the read returned, so a failed read shows the zeros the buffer was
  // filled with, followed by its status.
  AddItem(reply, "data", NumberArray(values.data(), static_cast<size_t>(count)));
  AddStatus(reply, readStatus);
}

void GetRegUserDataDesc(const ApiArgs& args, cJSON* reply) {
  AddRegUserDataDescReply(_QxGetRegUserDataDesc, args.Text(0), reply);
}

void GetRegUserDataSources(const ApiArgs&, cJSON* reply) {
  AddRegUserDataSourcesReply(_QxGetRegUserDataSources, reply);
}

void SetRegUserDataTarget(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxSetRegUserDataTarget(args.Text(0), args.Int(1), args.Double(2), args.Int(3)));
}

void GetRegUserDataTargetRange(const ApiArgs& args, cJSON* reply) {
  double min = 0.0;
  double max = 0.0;
  const int status = _QxGetRegUserDataTargetRange(args.Text(0), args.Int(1), &min, &max);
  if (status == QxSuccess) {
    cJSON* data = cJSON_AddObjectToObject(reply, "data");
    if (data != nullptr) {
      cJSON_AddNumberToObject(data, "minValue", min);
      cJSON_AddNumberToObject(data, "maxValue", max);
    }
  }
  AddStatus(reply, status);
}

}  // namespace

// The first call, with a null buffer, only asks for the count. QxValueAdjusted is the answer that
// carries it, and any other status ends the reply. Example: a count of 2 gives 2 slots of
// kTextSlotSize bytes, and if the second call reports 4, only the 2 allocated slots are listed.
void AddRegUserDataDescReply(GetRegUserDataDescFn get, const char* location, cJSON* reply) {
  int32_t count = 0;
  int status = get(location, &count, nullptr);
  if (status != QxValueAdjusted) {
    AddStatus(reply, status);
    return;
  }
  const size_t allocated = Capacity(count);
  std::vector<char> slots(allocated * kTextSlotSize, '\0');
  // Capacity was taken from the raw count, so a negative count still allocates one slot while the
  // library is asked for 0.
  count = std::max(count, 0);
  status = get(location, &count, slots.data());
  AddItem(reply, "desc", SlotTextArray(slots.data(), Filled(allocated, count)));
  AddStatus(reply, status);
}

// Uses the same two-step count exchange as the descriptions, with three parallel arrays of one
// capacity. Unlike there, "data" is added only when the second call gives QxSuccess. All three
// lists use the same clamped length, so their entries stay aligned by index.
void AddRegUserDataSourcesReply(GetRegUserDataSourcesFn get, cJSON* reply) {
  int32_t count = 0;
  int status = get(&count, nullptr, nullptr, nullptr);
  if (status == QxValueAdjusted) {
    const size_t allocated = Capacity(count);
    std::vector<char> locations(allocated * kTextSlotSize, '\0');
    std::vector<int> nbrElements(allocated, 0);
    std::vector<int> types(allocated, 0);
    count = std::max(count, 0);
    status = get(&count, locations.data(), nbrElements.data(), types.data());
    if (status == QxSuccess) {
      const size_t filled = Filled(allocated, count);
      cJSON* data = cJSON_AddObjectToObject(reply, "data");
      if (data != nullptr) {
        AddItem(data, "location", SlotTextArray(locations.data(), filled));
        AddItem(data, "nbrElements", NumberArray(nbrElements.data(), filled));
        AddItem(data, "type", NumberArray(types.data(), filled));
      }
    }
  }
  AddStatus(reply, status);
}

// Each entry pairs a parameter list with its action; the list is in the order the action reads
// arguments by index. The description and data parameters are strings holding JSON arrays, which
// JsonArrayParam parses.
void AddUserDataMethods(MethodTable& table) {
  const ParamSpec location = {kParamString, "location"};
  const ParamSpec nbrElements = {kParamInteger, "nbr elements"};
  const ParamSpec descriptions = {kParamString, "description (array)", true};
  const ParamSpec compression = {kParamInteger, "compression level"};
  table["QxAddUserData"] = {
      {location, {kParamString, "description", true}, {kParamString, "data (array)", true}, compression}, AddUserData};
  table["QxRegisterUserDataBuf"] = {{location, nbrElements, descriptions, compression}, RegisterUserDataBuf};
  table["QxRegisterUserDataWrite"] = {{location, nbrElements, descriptions, compression}, RegisterUserDataWrite};
  table["QxRegisterUserDataNoStore"] = {{location, nbrElements, descriptions}, RegisterUserDataNoStore};
  table["QxUnregisterUserData"] = {{location}, UnregisterUserData};
  table["QxUpdateUserData"] = {{location, {kParamString, "data (array)", true}}, UpdateUserData};
  table["QxGetRegUserData"] = {{location}, GetRegUserData};
  table["QxGetRegUserDataDesc"] = {{location}, GetRegUserDataDesc};
  table["QxGetRegUserDataSources"] = {{}, GetRegUserDataSources};
  table["QxSetRegUserDataTarget"] = {
      {location, {kParamInteger, "elementIndex"}, {kParamFloat, "elementValue"}, {kParamInteger, "blockTime"}},
      SetRegUserDataTarget};
  table["QxGetRegUserDataTargetRange"] = {{location, {kParamInteger, "elementIndex"}}, GetRegUserDataTargetRange};
}

}  // namespace sorvik::ws
