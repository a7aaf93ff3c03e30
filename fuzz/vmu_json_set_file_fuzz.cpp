// Fuzz target: the networked power supply's JSON set files (the SDO form
// and the RC form with ion mode, values by RC code and data-source values).
// The input holds sections (FuzzSupport.h): the set file; optionally a read
// reply for the device's modules; optionally the data-source location the
// load may set (default "/FuzzSource").
//
// On the file: one item of every kind is read, the device loads it, and
// two data-source values are added to it, which must then read back. The
// device is a client of a fixed configuration that is not connected; its
// load is given a code list no module passes, so it parses everything and
// never writes (a write would pause 200 ms per try). After the read reply,
// the device saves both forms, and the RC form it saved must load.
#include <civetweb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QxRetVal.h"
#include "networked/NewVmu.h"
#include "setfiles/VmuRcSetFile.h"

namespace {

using sorvik::fuzz::PrivateFolder;
using sorvik::powersupply::CNewVmu;

constexpr const char* kVmuCfg = R"([
 {"ID":"LENS2_SET","TYPE":"SET","CAN":"0A20010110","DIGITS":"2","UNIT":"V","MIN":"-100","MAX":"100","INIT":"5"},
 {"ID":"LENS2_MON","TYPE":"MON","CAN":"0A20020110","DIGITS":"2","UNIT":"V"},
 {"ID":"RF_SET","TYPE":"SET","CAN":"0C40010107","UNIT":"V","MIN":"0","MAX":"10","ONLYSETMANUAL":"1"},
 {"ID":"RFFREQ_SET","TYPE":"SET","CAN":"0C40020110","UNIT":"Hz","MIN":"0","MAX":"2000000"},
 {"ID":"FIRE_SET","TYPE":"TRIGGER","CAN":"0D50010110","MIN":"0","MAX":"1"},
 {"ID":"SKIP_SET","TYPE":"SET","CAN":"0E60010110","MIN":"0","MAX":"1","DONTSAVE":"1"},
 {"ID":"OPERATIONMODE_SET","TYPE":"SET","CAN":"1290010110","MIN":"0","MAX":"3","ENUM":["pos","neg"]},
 {"ID":"IONMODE_SET","TYPE":"SET","CAN":"12A0010110","MIN":"1","MAX":"2"}
])";
constexpr const char* kVmu1RcCfg = R"([
 {"ID":"LENS2_SET","VMU1RC":6,"MIN":["-50","-120"],"MAX":["50","60"]},
 {"ID":"RF_SET","VMU1RC":14,"MIN":["0","0"],"MAX":["10","10"]},
 {"ID":"RFFREQ_SET","VMU1RC":89,"MIN":["0","0"],"MAX":["2000000","2000000"]},
 {"ID":"FIRE_SET","VMU1RC":20,"MIN":["0","0"],"MAX":["1","1"]},
 {"ID":"SKIP_SET","VMU1RC":62,"MIN":["0","0"],"MAX":["1","1"]}
])";
// No module has this code, so a load sets nothing on the device.
const std::vector<int32_t> kNoModule = {999999};

// The recorder's data sources as the set files meet them: four elements,
// settable between 0 and 10; every other index of a target refused.
bool Running() { return true; }
int32_t QuerySize(const char*, int32_t* n) {
  *n = 4;
  return QxSuccess;
}
int32_t TargetRange(const char*, int32_t, double* min, double* max) {
  *min = 0;
  *max = 10;
  return QxSuccess;
}
int32_t Read(const char*, int32_t n, double* data) {
  for (int32_t i = 0; i < n; ++i) data[i] = i;
  return QxSuccess;
}
int32_t SetTarget(const char*, int32_t index, double, int32_t) { return index % 2 == 0 ? QxSuccess : QxTimeout; }

void ReadItems(const std::string& file, const std::string& location) {
  double value = 0;
  for (const int32_t code : {0, 6, 14, 89, -1})
    (void)sorvik::powersupply::QuerySetFileRc(file.c_str(), "RC", code, &value);
  (void)sorvik::powersupply::QuerySetFileRc(file.c_str(), "IM", 0, &value);
  for (const int32_t index : {0, 1, 3}) {
    (void)sorvik::powersupply::QuerySetFileRc(file.c_str(), location.c_str(), index, &value);
  }
}

// Adds two values of `location` to the file; once added they must read back
// (a location is read back only when it begins with "/").
void AddDataSourceValues(const std::string& file, const std::string& location) {
  const sorvik::powersupply::DataSourceAccess sources{Running, QuerySize, TargetRange, Read};
  const int32_t indices[] = {0, 2};
  const double values[] = {1.5, 2.5};
  if (sorvik::powersupply::SaveRdsToSetFileRc(file.c_str(), location.c_str(), 2, indices, values, sources) !=
          QxSuccess ||
      location.rfind('/', 0) != 0) {
    return;
  }
  for (int k = 0; k < 2; ++k) {
    double value = -1;
    if (sorvik::powersupply::QuerySetFileRc(file.c_str(), location.c_str(), indices[k], &value) != QxSuccess ||
        value != values[k]) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateFolder();
  mg_init_library(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> sections = sorvik::fuzz::SplitSections(data, size);
  const std::string location = sections.size() > 2 ? sections[2] : "/FuzzSource";
  const std::string file = (PrivateFolder() / "set.json").string();
  sorvik::fuzz::WriteBytes(file, sections[0]);

  CNewVmu vmu;
  vmu.InitializeFromVmuCfg(kVmuCfg);
  vmu.ApplyRcCfg(kVmu1RcCfg);
  ReadItems(file, location);
  (void)vmu.ReadSetFile(file, {}, kNoModule, {location}, SetTarget);
  AddDataSourceValues(file, location);

  if (sections.size() > 1) {
    vmu.UpdateValuesFromResponse(sections[1]);
    const std::string rc = (PrivateFolder() / "saved-rc.json").string();
    const std::string sdo = (PrivateFolder() / "saved-sdo.json").string();
    if (vmu.SaveSetFileRc(rc) && vmu.ReadSetFile(rc, {}, kNoModule, {}) != QxSuccess) std::abort();
    if (vmu.SaveSetFile(sdo)) (void)vmu.ReadSetFile(sdo, {}, kNoModule, {});
  }
  return 0;
}
