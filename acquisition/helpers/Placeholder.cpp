// Placeholder until the helpers land.
namespace { [[maybe_unused]] int g_helpersPlaceholder = 0; }
