// Placeholder until the platform layer lands.
namespace { [[maybe_unused]] int g_platformPlaceholder = 0; }
