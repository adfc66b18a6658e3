/* The text a static program carries when it starts a dynamically linked program in its place
 * (exec), which the emulator then reaches: the launcher runs such a static program instead of
 * refusing it. Plain C, for such programs. */
#ifndef PADEMU_HANDS_ON_MARK_H
#define PADEMU_HANDS_ON_MARK_H

#define PADEMU_HANDS_ON_MARK "pademu: starts a dynamically linked program in its place"

#endif
