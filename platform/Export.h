#pragma once

// ZK_API marks what libzkhost.so exports. The library is built with hidden visibility, so
// every class that is thrown, caught or cast across a shared-library boundary, and every
// function the module or the program calls, carries it (its type information must be one
// and the same object in every image).
#define ZK_API __attribute__((visibility("default")))
