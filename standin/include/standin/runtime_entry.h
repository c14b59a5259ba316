/*
 * The C entry points of the stand-in runtime (libcoreclr.so) that the
 * stand-in CoreCLR wrapper library resolves with dlsym after loading it,
 * and the result codes that the runtime and the wrapper library return.
 *
 * This is the private contract between the two stand-in libraries; the
 * extension module only ever sees the five coreclr_wrap_* entry points of
 * the wrapper library (ruzuvud/clr_abi.h) and the codes they pass through.
 */
#ifndef STANDIN_RUNTIME_ENTRY_H
#define STANDIN_RUNTIME_ENTRY_H

#define STANDIN_RUNTIME_SONAME "libcoreclr.so"

/* Result codes.  0 is success; every failure has its own code. */
#define STANDIN_E_NOT_LOADED (-201)          /* wrapper: no runtime in the process */
#define STANDIN_E_DOMAIN_EXISTS (-202)       /* the AppDomain was already created */
#define STANDIN_E_NO_DOMAIN (-203)           /* no AppDomain yet (or shut down) */
#define STANDIN_E_BAD_ARGUMENT (-204)        /* a null name or out pointer */
#define STANDIN_E_ASSEMBLY_NOT_FOUND (-210)  /* no <assembly>.dll in any APP_PATHS folder */
#define STANDIN_E_ASSEMBLY_LOAD (-211)       /* the file exists but cannot be loaded */
#define STANDIN_E_TYPE_NOT_FOUND (-212)      /* the assembly has no such class */
#define STANDIN_E_METHOD_NOT_FOUND (-213)    /* the class has no such static method */

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the process's AppDomain with its properties (kept in order).
 * wrapper_variant names the wrapper library that asked ("release" or
 * "debug").  0, STANDIN_E_DOMAIN_EXISTS or STANDIN_E_BAD_ARGUMENT. */
typedef int (*standin_create_domain_fn)(const char* wrapper_variant, const char* exe_path,
                                        const char* domain_name, int count, const char** keys,
                                        const char** values);
/* Non-zero while the AppDomain exists. */
typedef int (*standin_domain_exists_fn)(void);
/* Resolves a static method of a CLR class to a native entry point. */
typedef int (*standin_create_delegate_fn)(const char* assembly, const char* type_name,
                                          const char* method_name, void** delegate);
/* Ends the AppDomain: 0, or STANDIN_E_NO_DOMAIN. */
typedef int (*standin_shutdown_fn)(void);

/* The same entry points, for code that links the runtime. */
#define STANDIN_RUNTIME_API __attribute__((visibility("default")))
STANDIN_RUNTIME_API int standin_runtime_create_domain(const char* wrapper_variant,
                                                      const char* exe_path, const char* domain_name,
                                                      int count, const char** keys,
                                                      const char** values);
STANDIN_RUNTIME_API int standin_runtime_domain_exists(void);
STANDIN_RUNTIME_API int standin_runtime_create_delegate(const char* assembly,
                                                        const char* type_name,
                                                        const char* method_name, void** delegate);
STANDIN_RUNTIME_API int standin_runtime_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_RUNTIME_ENTRY_H */
