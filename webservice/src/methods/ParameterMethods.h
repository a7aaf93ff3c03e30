// The value text that "QxSetDaqParameter" hands on to the recorder.
//
// Thread-safety: pure function.
#ifndef SORVIK_WEBSERVICE_PARAMETER_METHODS_H_
#define SORVIK_WEBSERVICE_PARAMETER_METHODS_H_

#include <string>

namespace sorvik::ws {

// The marker a client writes for the document root in a data path.
inline constexpr const char* kDocumentRootMarker = "($HTDOCDIR)";

// `value` unchanged, except for the parameter named exactly "DataPath":
// then every kDocumentRootMarker, scanning from the start, is replaced by
// `documentRoot`, each search resuming after the inserted text (a root that
// itself holds the marker is not expanded again).
std::string DaqParameterValue(const std::string& parameter, const std::string& value, const std::string& documentRoot);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_PARAMETER_METHODS_H_
