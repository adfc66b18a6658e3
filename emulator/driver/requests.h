// The one table of the driver's requests: each code with its name, the node that answers it,
// and its answer. The names and the log read it (names.cpp), the node calls answer by it.
#ifndef PADEMU_DRIVER_REQUESTS_H
#define PADEMU_DRIVER_REQUESTS_H

#include "driver/model.h"

#include <optional>

namespace pademu {
namespace detail {

// A request as its answer sees it, with the driver locked.
struct request_call {
    driver& d;
    node where;
    uint32_t code;
    uint8_t* record;               // the request's record: read in, answered into
    std::optional<int32_t> queued; // the next answer queued for it (queue_answer), taken
};

struct request_row {
    known_request request;             // code, name, node
    bool needs_pad;                    // a port without a pad answers EIO
    int (*answer)(request_call& call); // 0 or an errno
};

// The row of a request code; nullptr for one the driver does not know.
const request_row* find_request_row(uint32_t code);
const request_row* request_rows_begin();
const request_row* request_rows_end();

} // namespace detail
} // namespace pademu

#endif
