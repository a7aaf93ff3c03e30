/*
 * Maps each status code of QxRetVal.h to its enumerator's spelling with one switch; a value that
 * matches no case falls through to "unknown status". Every result is a string literal, so it lives
 * for the whole program.
 */
#include "common/StatusName.h"

#include "QxRetVal.h"

namespace sorvik::common {

const char* StatusName(int status) {
  // Case labels must be distinct, so two enumerators with the same value would stop this from
  // compiling.
  switch (status) {
    case QxRecorderNotRunning:
      return "QxRecorderNotRunning";
    case QxAcquisitionActive:
      return "QxAcquisitionActive";
    case QxAcquisitionInactive:
      return "QxAcquisitionInactive";
    case QxFileNotFound:
      return "QxFileNotFound";
    case QxSuccess:
      return "QxSuccess";
    case QxError:
      return "QxError";
    case QxOutOfBounds:
      return "QxOutOfBounds";
    case QxNoData:
      return "QxNoData";
    case QxTimeout:
      return "QxTimeout";
    case QxValueAdjusted:
      return "QxValueAdjusted";
    case QxInvalidParameter:
      return "QxInvalidParameter";
    case QxInvalidValue:
      return "QxInvalidValue";
    case QxAborted:
      return "QxAborted";
    case QxWrongPolarity:
      return "QxWrongPolarity";
  }
  return "unknown status";
}

}  // namespace sorvik::common
