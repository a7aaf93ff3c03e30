// The groups of acquisition methods beside the control methods; each adds
// the methods whose actions it holds. AddAcquisitionMethods calls them all.
//
// Thread-safety: called while the method table is built, on one thread.
#ifndef SORVIK_WEBSERVICE_ACQUISITION_METHOD_GROUPS_H_
#define SORVIK_WEBSERVICE_ACQUISITION_METHOD_GROUPS_H_

#include "api/MethodTable.h"

namespace sorvik::ws {

// Log entries and attributes of the current data file.
void AddDataFileMethods(MethodTable& table);
// Named acquisition parameters.
void AddParameterMethods(MethodTable& table);
// Mass calibrations of both spectra.
void AddMassCalibMethods(MethodTable& table);
// User data and registered data sources.
void AddUserDataMethods(MethodTable& table);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_ACQUISITION_METHOD_GROUPS_H_
