// The driver's three nodes, for the checks that visit every one.
#ifndef TESTS_SUPPORT_PAD_NODES_H
#define TESTS_SUPPORT_PAD_NODES_H

#include "pademu.h"

namespace padtest {

// In the order the library opens them.
inline constexpr pademu::node k_all_nodes[] = {pademu::node::status, pademu::node::pad0,
                                               pademu::node::pad1};

} // namespace padtest

#endif
