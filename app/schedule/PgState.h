#pragma once

// The server's state in a PostgreSQL database (zkhost --state postgresql://...), shared by
// several servers. Written through the host's data access (host/data) on a connection opened
// for writing (TzkOpenOptions::ReadOnly false): the report's own connections stay read-only
// sessions, and the PostgreSQL driver is still loaded only when a PostgreSQL database is used.
//
// The schema's version is the row of zk_state_version, migrated on open under an advisory lock
// so that servers starting together migrate once. A claim is a row lock taken with FOR UPDATE
// SKIP LOCKED in the claiming transaction: two servers claiming at the same moment take two
// different occurrences, and neither waits for the other.

#include <memory>
#include <string>

#include "app/schedule/StateStore.h"

namespace zk {

std::unique_ptr<TStateStore> OpenPgState(const std::string& uri);

}  // namespace zk
