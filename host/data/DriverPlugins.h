#pragma once

// Engine drivers that live in plug-ins of their own: the PostgreSQL driver is zkpg.so, so that
// a program reading SQLite never loads libpq and the libraries it brings. A plug-in is found
// beside libzkhost.so (in its zkreport folder, or the folder itself) and registers its driver
// as it loads. Private to host/data.

#include <string>

namespace zk {

// Loads, once per process, the plug-in whose driver opens `database`, when its driver is one
// of those (a PostgreSQL text). Returns why it could not be loaded, or "" when it is loaded or
// none is needed.
std::string LoadDriverPluginFor(const std::string& database);

}  // namespace zk
