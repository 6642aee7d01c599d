// How a shared library's interface is marked, the one place that knows the
// target's form. Header only; nothing here runs.
//
//   DORRIT_DLL_EXPORT  on a declaration of the library being built: exported
//                      (__declspec(dllexport) on Windows, default visibility
//                      elsewhere, where the libraries hide everything else).
//   DORRIT_DLL_IMPORT  the same declaration as its users see it
//                      (__declspec(dllimport) on Windows).
//   DORRIT_DEF_EXPORT  for a library whose Windows exports a module
//                      definition file names (undecorated, as a host looks
//                      them up): nothing on Windows, default visibility
//                      elsewhere.
#pragma once

#if defined(_WIN32)
#define DORRIT_DLL_EXPORT __declspec(dllexport)
#define DORRIT_DLL_IMPORT __declspec(dllimport)
#define DORRIT_DEF_EXPORT
#else
#define DORRIT_DLL_EXPORT __attribute__((visibility("default")))
#define DORRIT_DLL_IMPORT __attribute__((visibility("default")))
#define DORRIT_DEF_EXPORT __attribute__((visibility("default")))
#endif
