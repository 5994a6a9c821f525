// send-key-press WINDOW KEYSYM: sends WINDOW one key press as another program would, through
// XSendEvent, with no release after it. xdotool's own --window form types through XTEST when the
// window has the focus, which the server then repeats as a key held down: not the same event.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: send-key-press WINDOW KEYSYM\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "send-key-press: cannot open the display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const KeySym keysym = XStringToKeysym(argv[2]);
    if (keysym == NoSymbol) {
        std::fprintf(stderr, "send-key-press: no key named %s\n", argv[2]);
        return 2;
    }
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(display, keysym);
    event.state = 0;
    const Status sent =
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}
