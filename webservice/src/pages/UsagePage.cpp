/*
 * Builds the HTML of the "/Sorvik" usage page as one string on each call. The fixed sections on
 * the command line, the URLs and the WebSocket commands come first. Next comes a table generated
 * from the MethodTable, then the section on the JSON type. Last is a version table that mixes
 * values fixed at build time with version texts that the linked libraries report at run time,
 * formatted by Row and TlsRow.
 */
#include "pages/UsagePage.h"

#include <civetweb.h>
#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cstring>

namespace sorvik::ws {
namespace {

// Two levels, so that the argument macro is expanded before it is turned into text: if
// SORVIK_VERSION_MAJOR is 3, SORVIK_STR gives "3", not the macro's name.
#define SORVIK_STR2(x) #x
#define SORVIK_STR(x) SORVIK_STR2(x)

// The deliverables are built together, so they share one version, fixed at
// build time; the usage page shows it for each of them.
constexpr const char* kDeliverableVersion = SORVIK_STR(SORVIK_VERSION_MAJOR) "." SORVIK_STR(SORVIK_VERSION_MINOR);
constexpr const char* kDeliverableRevision = SORVIK_STR(SORVIK_VERSION_PATCH);
// SORVIKWS_DEBUG_BUILD must be a constant expression; any nonzero value makes the row say Debug.
constexpr const char* kBuildType = SORVIKWS_DEBUG_BUILD ? "Debug" : "Release";
constexpr const char* kProgramRevision = SORVIK_STR(SORVIKWS_REVISION);
// libb64 has no version interface; this is the packaged release.
constexpr const char* kLibB64Version = "1.2";

// Library rows pass only a name and a version, so their revision and build-type cells stay empty.
std::string Row(const std::string& item, const std::string& version, const std::string& revision = "",
                const std::string& buildType = "") {
  return "<tr><td>" + item + "</td><td>" + version + "</td><td>" + revision + "</td><td>" + buildType + "</td></tr>\n";
}

std::string TlsRow() {
  // The OpenSSL API's version text; a null result is treated as empty.
  const char* text = OpenSSL_version(OPENSSL_VERSION);
  if (text == nullptr) text = "";
  // Any text that begins with "Libre" is labelled LibreSSL, and all others are labelled OpenSSL.
  const std::string name = std::strncmp(text, "Libre", 5) == 0 ? "LibreSSL" : "OpenSSL";
  // Drops the first eight characters, the length of "OpenSSL " with its space; a text of eight
  // characters or fewer leaves the version cell empty.
  const std::string version = std::strlen(text) > 8 ? std::string(text + 8) : std::string();
  return Row(name, version);
}

std::string CjsonVersion() {
  char text[48];
  // Three integers from cJSON's header macros; the 48-byte buffer is more than they need.
  std::snprintf(text, sizeof text, "%i.%i.%i", CJSON_VERSION_MAJOR, CJSON_VERSION_MINOR, CJSON_VERSION_PATCH);
  return text;
}

constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Sorvik Web Service Usage</title>\n</head>\n<body>\n<h1>Sorvik Web Service</h1>\n";

// Only describes the options; nothing here reads them, so this text must follow the command-line
// parsing by hand.
constexpr const char* kOptions =
    "<h3>Command-line arguments:</h3>\n"
    "<p><tt>-noConsole</tt>: run without a console; the shutdown URL, SIGINT or SIGTERM end the program and console "
    "texts go to the diagnostics output.</p>\n"
    "<p><tt>-p{ports}</tt>: the listening ports, comma-separated; append <tt>s</tt> for a TLS port, "
    "<tt>r</tt> for a plain port that redirects to the first TLS port; an interface address may precede "
    "a port, followed by a colon (default 80).</p>\n"
    "<p><tt>-d{folder}</tt>: the document root (default ./htdocs).</p>\n"
    "<p><tt>-u{folder}</tt>: the upload directory (default ./upload).</p>\n"
    "<p><tt>-s{file}</tt>: the TLS certificate file, PEM (default ./ssl_cert.pem).</p>\n"
    "<p><tt>-h{file}</tt>: the digest-authentication file (default ./htdigest, realm SorvikWS); "
    "authentication is on when the file exists; press F8 to edit its users. A bare <tt>-h</tt> prints the "
    "command-line usage instead.</p>\n"
    "<p><tt>-a{file}</tt>: the access log file (default: no access log).</p>\n"
    "<p><tt>-w{count}</tt>: the number of WebSocket slots (default 4, at least 1, at most 64); the web "
    "server runs two worker threads per slot and 128 more.</p>\n"
    "<p><tt>-S{secret}</tt>: the shutdown secret, appended to the shutdown URL.</p>\n";

// The ampersands of the example query are written as &amp; so that the page shows them as
// characters.
constexpr const char* kUrls =
    "<h3>Supported URLs:</h3>\n"
    "<p><tt>/{filename}</tt>: a file from the document root.</p>\n"
    "<p><tt>/ShutdownWebService{optional shutdown secret}</tt>: shuts the web service down.</p>\n"
    "<p><tt>/WebSocketStatus</tt>: the state of the WebSocket slots.</p>\n"
    "<p><tt>/Directories</tt>: the document root and the upload directory.</p>\n"
    "<p><tt>/FileUpload</tt>: uploads files into the upload directory.</p>\n"
    "<p><tt>/Sorvik</tt>: this page.</p>\n"
    "<p>API calls take the form "
    "<tt>/Sorvik?method=SomeSorvikAPImethod&amp;p1=firstParameter&amp;p2=false&amp;p3=42</tt>; the reply "
    "is a JSON object. Add <tt>&amp;JSON=pretty</tt> for formatted JSON. Replies are compressed with gzip "
    "or deflate when the request's Accept-Encoding header names one of them. All parameters travel as "
    "strings; the type shown with each parameter below tells to which type its string must convert "
    "(integer, float, string, or boolean: exactly true or false).</p>\n";

constexpr const char* kWebSocket =
    "<h3>WebSocket:</h3>\n"
    "<p><tt>ws://{host}:{port}/</tt> (<tt>wss://</tt> on a TLS port) streams live data. A client subscribes "
    "with text commands: <tt>{kind} on</tt>, <tt>{kind} off</tt> or <tt>{kind} {key}={value}</tt>, one per "
    "message. The kinds and their keys:</p>\n"
    "<ul>\n"
    "<li><tt>progress</tt> (on from the start): the buffer and write index of each new buffer.</li>\n"
    "<li><tt>tofSpectrum</tt>: <tt>segStartIndex</tt>, <tt>segEndIndex</tt>, <tt>spectrumType</tt>, "
    "<tt>axisType</tt>.</li>\n"
    "<li><tt>sumSpectrum</tt>: <tt>normalize</tt> (0 or 1).</li>\n"
    "<li><tt>stickSpectrum</tt>: <tt>segStartIndex</tt>, <tt>segEndIndex</tt>.</li>\n"
    "<li><tt>segmentProfile</tt>: <tt>peakIndex</tt>, a JSON array of peak indices.</li>\n"
    "</ul>\n"
    "<p>For each kind that is on, every new buffer brings a JSON text frame that announces the data "
    "(<tt>nextBinaryData</tt>: their <tt>name</tt> and <tt>dataDim</tt>) and a binary frame that carries them "
    "as 4-byte floats (IEEE 754, little-endian), as many as the product of <tt>dataDim</tt>. "
    "<tt>/WebSocketStatus</tt> lists the connections.</p>\n";

// The readers' "JSON type" parameter; a value the list does not name answers
// success with no array, so the page says which values there are.
constexpr const char* kJsonTypes =
    "<h3>The JSON type parameter:</h3>\n"
    "<p>The spectrum readers <tt>QxGetSumSpectrumFromShMem</tt>, <tt>QxGetSumSpectrumFromShMem2</tt>, "
    "<tt>QxGetTofSpectrumFromShMem</tt>, <tt>QxGetTofSpectrumFromShMem2</tt>, "
    "<tt>QxGetStickSpectrumFromShMem</tt>, <tt>QxGetStickSpectrumFromShMem2</tt>, "
    "<tt>QxGetSpecXaxisFromShMem</tt>, <tt>QxGetSegmentProfileFromShMem</tt> and "
    "<tt>QxGetSegmentProfileFromShMem2</tt> take a <tt>JSON type</tt> that says how the reply carries its "
    "values: under <tt>data</tt> (a stick spectrum's under <tt>data.intensity</tt>), with the masses under "
    "<tt>mass</tt> (<tt>data.mass</tt>) where the type adds them.</p>\n"
    "<ul>\n"
    "<li><tt>0</tt>: a JSON array of numbers, <tt>[v0, v1, ...]</tt>.</li>\n"
    "<li><tt>1</tt>: the values' bytes as base64 text (IEEE 754, little-endian, 4 bytes per float, 8 per "
    "double), with <tt>data_nElements</tt> (the count) and <tt>data_dataType</tt> (<tt>float</tt> or "
    "<tt>double</tt>); compact for large arrays.</li>\n"
    "<li><tt>2</tt>: a JSON array of <tt>[mass, value]</tt> pairs.</li>\n"
    "<li><tt>3</tt>: the values as for 1, then the masses the same way (<tt>mass</tt>, "
    "<tt>mass_nElements</tt>, <tt>mass_dataType</tt>).</li>\n"
    "</ul>\n"
    "<p>The x axis and the segment profiles have no masses to add: they answer 2 as 0 and 3 as 1. Any other "
    "value answers result 4 (success) without the values.</p>\n";

}  // namespace

std::string BuildUsagePage(const MethodTable& table) {
  std::string page = kHead;
  // __DATE__ and __TIME__ are the date and time at which this source file was translated, not
  // those of the request.
  page += std::string("<h5>rev. ") + kProgramRevision + ", built: " + __DATE__ + " " + __TIME__ + "</h5>\n";
  page += kOptions;
  page += kUrls;
  page += kWebSocket;

  page += "<table border=\"1\" style=\"width:100 % \">\n<tr><th>method</th>";
  // There are always eight parameter headings, while each row below has exactly one cell per
  // parameter; a method with fewer leaves its last columns without cells.
  for (int i = 1; i <= 8; ++i) page += "<th>p" + std::to_string(i) + "</th>";
  page += "</tr>\n";
  // Rows follow the table's own iteration order, with each element taken apart into the method
  // name and its entry.
  for (const auto& [name, entry] : table) {
    page += "<tr><td><tt>" + name + "</tt></td>";
    for (const ParamSpec& spec : entry.params) {
      // ParamTypeWord turns the parameter type into the word the page shows in italics.
      page += "<td><tt>" + spec.name + " <i>(" + ParamTypeWord(spec.type) + ")</i></tt></td>";
    }
    page += "</tr>\n";
  }
  page += "</table>\n";
  page += kJsonTypes;

  page += "<h3>File/library versions:</h3>\n<table border=\"1\">\n";
  page += "<tr><th>item</th><th>version</th><th>SVN rev.</th><th>build type</th></tr>\n";
  // Both deliverables get the same version, revision and build type, all fixed at build time.
  page += Row("SorvikDll", kDeliverableVersion, kDeliverableRevision, kBuildType);
  page += Row("QxToolDll", kDeliverableVersion, kDeliverableRevision, kBuildType);
  // The recorder is a separate product with no version resource here.
  page += "<tr><td>SorvikRec</td><td colspan=\"3\">file not found</td></tr>\n";
  // From here on, every version text comes from a library call when the page is built, except
  // libb64's fixed constant.
  page += Row("CivetWeb", mg_version());
  page += TlsRow();
  page += Row("zlib", zlibVersion());
  page += Row("cJSON", CjsonVersion());
  page += Row("libb64", kLibB64Version);
  page += "</table>\n</body>\n</html>\n";
  return page;
}

}  // namespace sorvik::ws
