// The names of the status codes of QxRetVal.h, for programs that print a
// status for people ("status 4 (QxSuccess)").
//
// Thread-safety: pure function.
#ifndef SORVIK_COMMON_STATUS_NAME_H_
#define SORVIK_COMMON_STATUS_NAME_H_

namespace sorvik::common {

// The enumerator's name of `status` ("QxSuccess" for 4); "unknown status"
// for a number that names none.
const char* StatusName(int status);

}  // namespace sorvik::common

#endif  // SORVIK_COMMON_STATUS_NAME_H_
