/* Prints the buttons of the pad on port 0 as they change, until select and start are held. */
#include <quorin.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    const uint32_t quit = JOYPAD_BUTTON_SELECT | JOYPAD_BUTTON_START;
    uint32_t shown = 0, buttons = 0;
    quorin_initialize();
    while ((buttons & quit) != quit) {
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
