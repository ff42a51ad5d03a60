// What the parts of the xml:: model share among themselves.
#pragma once

#include <atomic>
#include <cstdint>

namespace xml {

// Grows whenever nodes are removed from any tree, so that query results stored before it are known
// to be stale.
std::atomic<uint64_t>& StructureEpoch();

}  // namespace xml
