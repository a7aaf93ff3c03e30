// Configuration texts of a small device, for tests that feed CNewVmu
// directly. SDO names begin with the module's node in two hexadecimal digits;
// "07" as ninth and tenth characters marks a decimal (not scaled) value.
#ifndef SORVIK_TESTS_POWERSUPPLY_NEWVMU_VMU_CONFIG_TEST_DATA_H_
#define SORVIK_TESTS_POWERSUPPLY_NEWVMU_VMU_CONFIG_TEST_DATA_H_

namespace sorvik::test {

// The module list of a small device. The tests reach LENS2_SET's module as LENS2 and RF_SET's as
// RF. DIGITS scales the value: with "2", 12.34 is 1234 device units. RF_SET's SDO ends in "07", so
// its value is not scaled. Later entries vary the form: lower-case keys, a numeric CAN, one with
// no CAN, and a MON whose ID ends in "_SET".
inline constexpr const char* kTestVmuCfg = R"([
 {"ID":"LENS2_SET","TYPE":"SET","CAN":"0A20010110","DIGITS":"2","UNIT":"V","MIN":"-100","MAX":"100",
  "ZEROVAL":"0","INIT":"5","DONTSAVE":"1"},
 {"ID":"LENS2_MON","TYPE":"MON","CAN":"0A20020110","DIGITS":"2","UNIT":"V","DESCRIPTION":"Lens 2"},
 {"ID":"LENS2_ILIMIT_FLAG1","TYPE":"MON","CAN":"0A20030110"},
 {"ID":"PRESS_MANT","TYPE":"MON","CAN":"0B30010110","DESCRIPTION":"Pressure","UNIT":"mbar"},
 {"ID":"PRESS_EXP","TYPE":"MON","CAN":"0B30020110","DESCRIPTION":"Pressure","UNIT":"mbar"},
 {"ID":"RF_SET","TYPE":"SET","CAN":"0C40010107","UNIT":"V","MIN":"0","MAX":"10","ONLYSETMANUAL":"1"},
 {"ID":"FIRE_SET","TYPE":"TRIGGER","CAN":"0D50010110","MIN":"0","MAX":"1"},
 {"ID":"NAME_LABEL","TYPE":"CONST","CAN":"0E60010110"},
 {"ID":"FOO_SET","TYPE":"MON","CAN":"0F70010110"},
 {"ID":"WIDE_SET","TYPE":"SET","CAN":"1070010110","DIGITS":"12","MIN":"0","MAX":"1"},
 {"ID":"WIDE_MON","TYPE":"MON","CAN":"1070020110"},
 {"ID":"NOCAN_MON","TYPE":"MON"},
 {"id":"CASE_MON","type":"MON","can":"1180010110","digits":"1"},
 {"ID":"NUMCAN_MON","TYPE":"MON","CAN":17},
 {"ID":"OPERATIONMODE_SET","TYPE":"SET","CAN":"1290010110","MIN":"0","MAX":"3","ENUM":["pos","neg"]},
 {"ID":"IONMODE_SET","TYPE":"SET","CAN":"12A0010110","MIN":"1","MAX":"2"}
])";

// Ranges by ID: OTHER_SET names no module of kTestVmuCfg, and IONMODE_SET gives three minima
// against two maxima.
inline constexpr const char* kTestRangesCfg = R"([
 {"ID":"OTHER_SET","MIN":["9"],"MAX":["9"]},
 {"ID":"IONMODE_SET","MIN":["1","2","1"],"MAX":["1","2"]}
])";

// RC codes with limits. RF_SET's code is a text, yet the tests set code 14; its limits of 1 to 2
// admit 1.5. LENS2_SET's first range, -50 to 50, admits 12.34. PRESS_MON and EXTRA_SET name no ID
// of kTestVmuCfg, and FIRE_SET has no code.
inline constexpr const char* kTestVmu1RcCfg = R"([
 {"ID":"LENS2_SET","VMU1RC":6,"MIN":["-50","-120"],"MAX":["50","60"]},
 {"ID":"RF_SET","VMU1RC":"14","MIN":["1"],"MAX":["2"]},
 {"ID":"PRESS_MON","VMU1RC":20},
 {"ID":"FIRE_SET","MIN":["0","0"],"MAX":["1","1"]},
 {"ID":"IONMODE_SET","MIN":["1","2"],"MAX":["1","2"]},
 {"ID":"EXTRA_SET","VMU1RC":62,"MIN":["0","0"],"MAX":["1","1"]},
 {"ID":"WIDE_SET","VMU1RC":75,"MIN":["0","0"],"MAX":["1","1"]}
])";

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_NEWVMU_VMU_CONFIG_TEST_DATA_H_
