/*
 * Supplies the device's profile: the texts of its three configuration files and its SDOs with
 * starting values. BuiltInProfile uses the embedded texts and fills values from kBuiltInValues.
 * LoadProfile reads the three files from a folder instead and leaves any file it cannot read
 * absent. Both build the SDO list from the vmu.cfg text with SdosOf, so that text alone decides
 * which SDOs exist.
 */
#include "vmusim/VmuProfile.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "WireText.h"

namespace sorvik::sim::vmu {
namespace {

// The first two hex digits of each CAN text become a device node, giving this profile nodes 2C,
// 1F, 0A, 2A and 2B.
constexpr const char* kVmuCfg = R"([
 {"ID":"DEGAS_SET","TYPE":"TRIGGER","CAN":"2C50010104","DIGITS":"0","MIN":"0","MAX":"1","DONTSAVE":"1"},
 {"ID":"DEGAS_MON","TYPE":"MON","CAN":"2C50010204","DIGITS":"0","DESCRIPTION":"Degas"},
 {"ID":"EXTRACTOR_SET","TYPE":"SET","CAN":"1F64020104","DIGITS":"1","UNIT":"V","MIN":"-500","MAX":"500","ZEROVAL":"0","ONLYSETMANUAL":"1"},
 {"ID":"EXTRACTOR_MON","TYPE":"MON","CAN":"1F64020204","DIGITS":"1","UNIT":"V","DESCRIPTION":"Extractor"},
 {"ID":"FILAMENT_SELECT_SET","TYPE":"SET","CAN":"0A20040104","DIGITS":"0","MIN":"1","MAX":"2","DONTSAVE":"1"},
 {"ID":"INTERLOCK_SET","TYPE":"SET","CAN":"0A20030104","DIGITS":"0","MIN":"0","MAX":"1","DONTSAVE":"1","ONLYSETMANUAL":"1"},
 {"ID":"INTERLOCK_MON","TYPE":"MON","CAN":"0A20030204","DIGITS":"0","DESCRIPTION":"Interlock"},
 {"ID":"IONMODE_SET","TYPE":"SET","CAN":"0A20010104","DIGITS":"0","MIN":"1","MAX":"2","ONLYSETMANUAL":"1"},
 {"ID":"LENS1_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"2","UNIT":"V","MIN":"-2000","MAX":"2000","ZEROVAL":"0","INIT":"100"},
 {"ID":"LENS1_MON","TYPE":"MON","CAN":"1F64010204","DIGITS":"2","UNIT":"V","DESCRIPTION":"Lens 1"},
 {"ID":"LENS1_ILIMIT_FLAG1","TYPE":"MON","CAN":"1F64010304"},
 {"ID":"LENS1_LABEL","TYPE":"CONST","CAN":"1F64010404"},
 {"ID":"OPERATIONMODE_SET","TYPE":"SET","CAN":"0A20020104","DIGITS":"0","MIN":"0","MAX":"1","ONLYSETMANUAL":"1","ENUM":["Positive ions","Negative ions"]},
 {"ID":"PRESSURE_MANT","TYPE":"MON","CAN":"2A30010104","DIGITS":"3","UNIT":"mbar","DESCRIPTION":"Pressure"},
 {"ID":"PRESSURE_EXP","TYPE":"MON","CAN":"2A30010204","DESCRIPTION":"Pressure"},
 {"ID":"RFAMP_SET","TYPE":"SET","CAN":"2B40020107","DIGITS":"0","UNIT":"Vpp","MIN":"0","MAX":"1500","ZEROVAL":"0","DONTSAVE":"1"},
 {"ID":"RFAMP_MON","TYPE":"MON","CAN":"2B40020207","DIGITS":"0","UNIT":"Vpp","DESCRIPTION":"RF amplitude"},
 {"ID":"RFFREQ_SET","TYPE":"SET","CAN":"2B40010104","DIGITS":"0","UNIT":"Hz","MIN":"100000","MAX":"2000000"},
 {"ID":"RFFREQ_MON","TYPE":"MON","CAN":"2B40010204","DIGITS":"0","UNIT":"Hz","DESCRIPTION":"RF frequency"},
 {"ID":"SPARE_SET","TYPE":"MON","CAN":"2C50020104","DIGITS":"0"}
]
)";

// Served as it stands for "/ranges.cfg"; only the vmu.cfg text is parsed here.
constexpr const char* kRangesCfg = R"([
 {"ID":"IONMODE_SET","MIN":["1","2"],"MAX":["1","2"]},
 {"ID":"LENS1_SET","MIN":["-1000","-2000"],"MAX":["2000","1000"]}
]
)";

// The first entry has two limits per list: two operation modes.
constexpr const char* kVmu1rcCfg = R"([
 {"ID":"LENS1_SET","VMU1RC":20,"MIN":["-1000","-2000"],"MAX":["2000","1000"]},
 {"ID":"EXTRACTOR_SET","VMU1RC":"14","MIN":["0","-500"],"MAX":["500","0"]},
 {"ID":"RFFREQ_SET","VMU1RC":62,"MIN":["500000","500000"],"MAX":["1500000","1500000"]},
 {"ID":"RFAMP_SET","VMU1RC":89,"MIN":["0","0"],"MAX":["1000","1000"]},
 {"ID":"DEGAS_SET","VMU1RC":75,"MIN":["0","0"],"MAX":["1","1"]},
 {"ID":"PRESSURE_MON","VMU1RC":6},
 {"ID":"IONMODE_SET","MIN":["1","2"],"MAX":["1","2"]},
 {"ID":"OPERATIONMODE_SET","MIN":["0","1"],"MAX":["0","1"]}
]
)";

// Device values of the built-in profile (integers in units of
// 10^-DIGITS, decimal texts for the float SDOs).
constexpr std::pair<const char*, const char*> kBuiltInValues[] = {
    {"2C50010104", "0"},      {"2C50010204", "0"},       {"1F64020104", "2500"},   {"1F64020204", "2497"},
    {"0A20040104", "1"},      {"0A20030104", "0"},       {"0A20030204", "0"},      {"0A20010104", "1"},
    {"1F64010104", "10000"},  {"1F64010204", "9998"},    {"1F64010304", "0"},      {"1F64010404", "Lens 1 (ion guide)"},
    {"0A20020104", "0"},      {"2A30010104", "2500"},    {"2A30010204", "-7"},     {"2B40020107", "500.5"},
    {"2B40020207", "499.75"}, {"2B40010104", "1000000"}, {"2B40010204", "999800"}, {"2C50020104", "0"},
};

// The SDOs named by the "CAN" texts of a "/vmu.cfg" text.
std::vector<std::pair<std::string, std::string>> SdosOf(const std::string& vmuCfg) {
  std::vector<std::pair<std::string, std::string>> sdos;
  std::unique_ptr<cJSON, JsonFree> root(cJSON_ParseWithLength(vmuCfg.data(), vmuCfg.size()));
  // A text that is not a JSON array gives no SDOs.
  if (!cJSON_IsArray(root.get())) return sdos;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, root.get()) {
    const char* can = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "CAN"));
    if (can == nullptr) continue;
    bool known = false;
    // The first entry for a CAN text wins, and the linear scan keeps the file's order.
    for (const auto& sdo : sdos) known = known || sdo.first == can;
    if (known) continue;
    const char* type = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "TYPE"));
    const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "ID"));
    // A CONST entry with an ID starts at its ID up to the last "_": "LENS1_LABEL" gives "LENS1",
    // and an ID without "_" is used whole.
    std::string value = "0";
    if (type != nullptr && std::strcmp(type, "CONST") == 0 && id != nullptr) {
      const std::string name = id;
      const size_t cut = name.rfind('_');
      value = cut == std::string::npos ? name : name.substr(0, cut);
    }
    sdos.emplace_back(can, value);
  }
  return sdos;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // nullopt only when the file cannot be opened.
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

VmuProfile BuiltInProfile() {
  VmuProfile profile;
  profile.vmuCfg = kVmuCfg;
  profile.rangesCfg = kRangesCfg;
  profile.vmu1rcCfg = kVmu1rcCfg;
  profile.sdos = SdosOf(kVmuCfg);
  // An SDO missing from kBuiltInValues keeps its derived value. With DIGITS "2", LENS1_SET's
  // "10000" reads as 100.00 V, its INIT, and the label's "LENS1" becomes "Lens 1 (ion guide)".
  for (auto& [name, value] : profile.sdos) {
    for (const auto& [can, text] : kBuiltInValues) {
      if (name == can) value = text;
    }
  }
  return profile;
}

bool LoadProfile(const std::string& folder, VmuProfile* profile, std::string* error) {
  struct stat info {};
  // Fails only when the path is not a folder; a missing file is answered with 404, and without
  // vmu.cfg there are no SDOs or nodes.
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "not a folder: " + folder;
    return false;
  }
  VmuProfile loaded;
  loaded.vmuCfg = ReadWholeFile(folder + "/vmu.cfg");
  loaded.rangesCfg = ReadWholeFile(folder + "/ranges.cfg");
  loaded.vmu1rcCfg = ReadWholeFile(folder + "/vmu1rc.cfg");
  if (loaded.vmuCfg) loaded.sdos = SdosOf(*loaded.vmuCfg);
  *profile = std::move(loaded);
  return true;
}

}  // namespace sorvik::sim::vmu
