// Library entry of SorvikDll: placeholder translation unit until the
// recorder link lands; keeps the shared library buildable.
namespace {
[[maybe_unused]] int g_sorvikDllLoaded = 0;
}
