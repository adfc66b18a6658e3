/* Prints the buttons of the pad on port 0 as they change, until select and start are held. */
#include <quorin.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    uint32_t shown = 0, buttons = 0;
    quorin_initialize();
    while ((buttons & 0x0900) != 0x0900) { /* select (0x100) and start (0x800) */
        quorin_update();
        buttons = quorin_get_joypad_buttons(0, NULL, 0) & 0xffff;
        if (buttons != shown) {
            printf("buttons 0x%04x\n", (unsigned)buttons);
            shown = buttons;
        }
        usleep(10000);
    }
    quorin_shutdown();
    return 0;
}
