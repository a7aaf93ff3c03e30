// Export marker shared by SorvikDll and QxToolDll.
//
// Both libraries are built with hidden visibility; only functions declared
// with QX_EXPORT are visible to callers, and they use C linkage so their
// names are exactly the `_Qx...` names callers bind to.
#ifndef SORVIK_QX_EXPORT_H_
#define SORVIK_QX_EXPORT_H_

#ifdef __cplusplus
#define QX_EXTERN_C extern "C"
#else
#define QX_EXTERN_C
#endif

#define QX_EXPORT QX_EXTERN_C __attribute__((visibility("default")))

#endif  // SORVIK_QX_EXPORT_H_
