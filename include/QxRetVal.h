// Status codes returned by the exported functions of SorvikDll and QxToolDll.
// Their texts come from QxToolDll's _QxTranslateReturnValue.
#ifndef SORVIK_QX_RETVAL_H_
#define SORVIK_QX_RETVAL_H_

enum QxRetVal {
  QxRecorderNotRunning = 0,
  QxAcquisitionActive = 1,
  QxAcquisitionInactive = 2,
  QxFileNotFound = 3,
  QxSuccess = 4,
  QxError = 5,
  QxOutOfBounds = 6,
  QxNoData = 7,
  QxTimeout = 8,
  QxValueAdjusted = 9,
  QxInvalidParameter = 10,
  QxInvalidValue = 11,
  QxAborted = 12,
  QxWrongPolarity = 13
};

#endif  // SORVIK_QX_RETVAL_H_
