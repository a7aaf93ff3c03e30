// SorvikWS: serves the acquisition interface as a JSON web API, files from
// its document root and live spectra over WebSocket.
//
// SorvikWS [-noConsole] [-p<ports>] [-d<document root>] [-u<upload dir>]
//          [-s<certificate>] [-h<digest file>] [-a<access log>]
//          [-w<WebSocket slots>] [-S<shutdown secret>]
// Runs until the shutdown URL, Escape on its console, SIGINT or SIGTERM.
#include "program/ServiceMain.h"

int main(int argc, char** argv) { return sorvik::ws::RunService(argc, argv); }
