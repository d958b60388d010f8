#pragma once

// ZK_API marks what libzkhost exports. The library is built with hidden visibility (on
// Windows: only what is marked is exported), so every class that is thrown, caught or cast
// across a shared-library boundary, and every function the module or the program calls,
// carries it (its type information must be one and the same object in every image). Inside
// the library (ZK_BUILDING_HOST) it exports; elsewhere it imports.
//
// ZK_PLUGIN_EXPORT marks the C entry points of a module or plug-in: the only symbols it
// exports.
#if defined(_WIN32)
#if defined(ZK_BUILDING_HOST)
#define ZK_API __declspec(dllexport)
#else
#define ZK_API __declspec(dllimport)
#endif
#define ZK_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define ZK_API __attribute__((visibility("default")))
#define ZK_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
