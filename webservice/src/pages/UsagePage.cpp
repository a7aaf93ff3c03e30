#include "pages/UsagePage.h"

#include <civetweb.h>
#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cstring>

namespace sorvik::ws {
namespace {

#define SORVIK_STR2(x) #x
#define SORVIK_STR(x) SORVIK_STR2(x)

// The deliverables are built together, so they share one version, fixed at
// build time; the usage page shows it for each of them.
constexpr const char* kDeliverableVersion = SORVIK_STR(SORVIK_VERSION_MAJOR) "." SORVIK_STR(SORVIK_VERSION_MINOR);
constexpr const char* kDeliverableRevision = SORVIK_STR(SORVIK_VERSION_PATCH);
constexpr const char* kBuildType = SORVIKWS_DEBUG_BUILD ? "Debug" : "Release";
constexpr const char* kProgramRevision = SORVIK_STR(SORVIKWS_REVISION);
// libb64 has no version interface; this is the packaged release.
constexpr const char* kLibB64Version = "1.2";

std::string Row(const std::string& item, const std::string& version, const std::string& revision = "",
                const std::string& buildType = "") {
  return "<tr><td>" + item + "</td><td>" + version + "</td><td>" + revision + "</td><td>" + buildType + "</td></tr>\n";
}

std::string TlsRow() {
  const char* text = OpenSSL_version(OPENSSL_VERSION);
  if (text == nullptr) text = "";
  const std::string name = std::strncmp(text, "Libre", 5) == 0 ? "LibreSSL" : "OpenSSL";
  const std::string version = std::strlen(text) > 8 ? std::string(text + 8) : std::string();
  return Row(name, version);
}

std::string CjsonVersion() {
  char text[48];
  std::snprintf(text, sizeof text, "%i.%i.%i", CJSON_VERSION_MAJOR, CJSON_VERSION_MINOR, CJSON_VERSION_PATCH);
  return text;
}

constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Sorvik Web Service Usage</title>\n</head>\n<body>\n<h1>Sorvik Web Service</h1>\n";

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
    "authentication is on when the file exists; press F8 to edit its users.</p>\n"
    "<p><tt>-a{file}</tt>: the access log file (default: no access log).</p>\n"
    "<p><tt>-w{count}</tt>: the number of WebSocket slots (default 4, at least 1, at most 64); the web "
    "server runs two worker threads per slot and 128 more.</p>\n"
    "<p><tt>-S{secret}</tt>: the shutdown secret, appended to the shutdown URL.</p>\n";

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

}  // namespace

std::string BuildUsagePage(const MethodTable& table) {
  std::string page = kHead;
  page += std::string("<h5>rev. ") + kProgramRevision + ", built: " + __DATE__ + " " + __TIME__ + "</h5>\n";
  page += kOptions;
  page += kUrls;

  page += "<table border=\"1\" style=\"width:100 % \">\n<tr><th>method</th>";
  for (int i = 1; i <= 8; ++i) page += "<th>p" + std::to_string(i) + "</th>";
  page += "</tr>\n";
  for (const auto& [name, entry] : table) {
    page += "<tr><td><tt>" + name + "</tt></td>";
    for (const ParamSpec& spec : entry.params) {
      page += "<td><tt>" + spec.name + " <i>(" + ParamTypeWord(spec.type) + ")</i></tt></td>";
    }
    page += "</tr>\n";
  }
  page += "</table>\n";

  page += "<h3>File/library versions:</h3>\n<table border=\"1\">\n";
  page += "<tr><th>item</th><th>version</th><th>SVN rev.</th><th>build type</th></tr>\n";
  page += Row("SorvikDll", kDeliverableVersion, kDeliverableRevision, kBuildType);
  page += Row("QxToolDll", kDeliverableVersion, kDeliverableRevision, kBuildType);
  // The recorder is a separate product with no version resource here.
  page += "<tr><td>SorvikRec</td><td colspan=\"3\">file not found</td></tr>\n";
  page += Row("CivetWeb", mg_version());
  page += TlsRow();
  page += Row("zlib", zlibVersion());
  page += Row("cJSON", CjsonVersion());
  page += Row("libb64", kLibB64Version);
  page += "</table>\n</body>\n</html>\n";
  return page;
}

}  // namespace sorvik::ws
