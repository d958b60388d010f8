#pragma once

// Drivers that live in plug-ins of their own, so that a program that never opens their engine
// never loads the libraries they bring. A plug-in is found beside libzkhost (in its zkreport
// folder, or the folder itself) and registers its driver as it loads (RegisterDriver,
// Driver.h). Private to host/data: the engine table (Engines.cpp) names the plug-in of a row.

#include <string>
#include <string_view>

namespace zk {

// Loads the plug-in file `name` (without the system's suffix), once per process and name.
// Returns why it could not be loaded, or "" when it is loaded.
std::string LoadDriverPlugin(std::string_view name);

}  // namespace zk
