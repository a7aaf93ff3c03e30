// The published surface of the system: the exports of both libraries and
// the methods of the web API with their parameters, as their users know
// them. Tests hold the built libraries, the method table and the running
// service against these lists.
#ifndef SORVIK_TESTS_PUBLISHED_SURFACE_H_
#define SORVIK_TESTS_PUBLISHED_SURFACE_H_

#include <map>
#include <string>
#include <vector>

namespace sorvik::test {

// SorvikDll's exports of the acquisition interface (93) and of the power
// supply (29), and QxToolDll's exports (45); each list sorted by name.
const std::vector<std::string>& PublishedAcquisitionExports();
const std::vector<std::string>& PublishedPowerSupplyExports();
const std::vector<std::string>& PublishedToolExports();

// The web API: method name -> "<type word> <display name>" per parameter,
// in order (75 methods).
const std::map<std::string, std::vector<std::string>>& PublishedApi();

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_PUBLISHED_SURFACE_H_
