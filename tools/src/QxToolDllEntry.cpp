// Placeholder translation unit until the first tools land.
namespace {
[[maybe_unused]] int g_qxToolDllLoaded = 0;
}
