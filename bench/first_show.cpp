// Starts a program on the X display of $DISPLAY and reports how long it took to show its first
// window, painted: from the start to the moment the middle of its top-level window is no longer
// black. Then its resident memory, settled. Prints "SHOW_MS RSS_KB". Run on a display of its own
// with a black root window (Xvfb -br), with nothing else mapping windows.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The pixel in the middle of the window; 0 (black) until the program has painted it, as the
// toolkit leaves a new window's background to its first paint.
std::uint32_t MiddlePixel(xcb_connection_t* x, xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    if (geometry == nullptr) return 0;
    const auto middleX = static_cast<std::int16_t>(geometry->width / 2);
    const auto middleY = static_cast<std::int16_t>(geometry->height / 2);
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, middleX, middleY, 1, 1, ~0u),
        nullptr);
    if (image == nullptr) return 0;
    std::uint32_t pixel = 0;
    const int length = xcb_get_image_data_length(image);
    std::memcpy(&pixel, xcb_get_image_data(image), static_cast<std::size_t>(std::min(length, 4)));
    std::free(image);
    return pixel & 0xFFFFFF;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "first_show: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask));

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    double showMs = -1;
    xcb_window_t mapped = XCB_NONE;
    const auto deadline = start + std::chrono::seconds(20);
    while (showMs < 0 && std::chrono::steady_clock::now() < deadline) {
        if (mapped == XCB_NONE) {
            pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
            poll(&fd, 1, 100);
        } else if (MiddlePixel(x, mapped) != 0) {
            showMs = since();
            break;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            }
            std::free(event);
        }
        if (waitpid(child, nullptr, WNOHANG) == child) break;
    }
    long rssKb = -1;
    if (showMs >= 0) {
        // What the toolkit does right after its first paint belongs to the memory it keeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rssKb = ResidentKb(child);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    xcb_disconnect(x);
    if (showMs < 0) {
        std::fprintf(stderr, "first_show: %s showed no window\n", argv[1]);
        return 1;
    }
    std::printf("%.1f %ld\n", showMs, rssKb);
    return 0;
}
