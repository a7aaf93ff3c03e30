// A named shared-memory object (the recorder's file mappings).
//
// The recorder's side creates (Create keeps an existing object's size); the
// library's side opens. Map() maps the whole object, its size taken from the
// object itself, so every reader can bound what it reads by MappedSize()
// rather than by counts read from the shared memory.
//
// One SharedMapping holds one descriptor and at most one view. Not safe for
// concurrent use of one object from several threads without outside locking.
#ifndef SORVIK_PLATFORM_SHARED_MAPPING_H_
#define SORVIK_PLATFORM_SHARED_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvik::platform {

enum class MapResult { kOk, kNotFound, kFailed };

class SharedMapping {
 public:
  // Creates the object `name` with `size` bytes (zero-filled), or opens it
  // read-write when it exists already, keeping its size. On failure returns
  // null, stores kFailed in *result (when given) and leaves errno set.
  static std::unique_ptr<SharedMapping> Create(std::string_view name, size_t size, MapResult* result = nullptr);
  // Opens the existing object `name`. A missing object stores kNotFound in
  // *result (errno ENOENT); any other failure kFailed. Returns null on failure.
  static std::unique_ptr<SharedMapping> Open(std::string_view name, bool readOnly, MapResult* result = nullptr);

  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  // Unmaps the view and closes the descriptor; the object itself stays.
  ~SharedMapping();

  // Maps the whole object (size from the object) and returns the view, or
  // null on failure (errno set). Calling it again returns the same view.
  void* Map();
  // Unmaps the view. Returns false when nothing was mapped or munmap failed.
  bool Unmap();
  void* view() const { return view_; }
  size_t MappedSize() const { return viewSize_; }
  // Current size of the object (fstat); 0 on failure.
  size_t ObjectSize() const;
  // Grows or shrinks the object (creator side). Returns false on failure.
  bool Resize(size_t size);
  // Removes the name; views stay valid until unmapped.
  bool Unlink();
  // Removes the object `name` of this namespace. Returns false on failure.
  static bool UnlinkName(std::string_view name);

  const std::string& name() const { return name_; }
  bool readOnly() const { return readOnly_; }

 private:
  SharedMapping(std::string name, std::string shmName, int fd, bool readOnly);
  std::string name_;
  std::string shmName_;
  int fd_;
  bool readOnly_;
  void* view_ = nullptr;
  size_t viewSize_ = 0;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_SHARED_MAPPING_H_
