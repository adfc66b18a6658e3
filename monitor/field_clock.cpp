/*
 * Keeps a start time and a field-long deadline on the monotonic clock, working in whole
 * nanoseconds so that carries into seconds come out right.
 */
#include "field_clock.h"

namespace {

long long ns_of(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec timespec_of(long long ns) {
    return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

timespec now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

} // namespace

field_clock start_clock() {
    field_clock c;
    c.start = now();
    c.next = timespec_of(ns_of(c.start) + k_field_ns);
    return c;
}

long long elapsed_ms(const field_clock& clock) {
    return (ns_of(now()) - ns_of(clock.start)) / 1000000LL;
}

void next_field(field_clock& clock) {
    long long next = ns_of(clock.next) + k_field_ns;
    long long current = ns_of(now());
    // If the last deadline is 20 ms back, one field more is still past, so now + 16.7 ms is taken.
    clock.next = timespec_of(next > current ? next : current + k_field_ns);
}
