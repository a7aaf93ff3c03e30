// Storage for a process-wide object that is built on first use and never
// destroyed, so that code running from exit handlers or other destructors
// can still use it.
//
// The object lives inside the NoDestructor (static storage), not on the
// heap: when a shared library holding one is unloaded, only what the object
// itself still allocates is left behind, and leak checkers see no lost root.
//
//   Registry& TheRegistry() {
//     static NoDestructor<Registry> registry;
//     return *registry;
//   }
#ifndef SORVIK_PLATFORM_NO_DESTRUCTOR_H_
#define SORVIK_PLATFORM_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace sorvik::platform {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_NO_DESTRUCTOR_H_
