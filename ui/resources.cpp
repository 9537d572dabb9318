// The application's resources: strings and the dialog templates as data.
#include "ui/resources.h"

#include <array>
#include <cstddef>
#include <span>

#include "platform/dialog.h"

namespace vantrel {
namespace {

/// The controls of several parts, in the parts' order: creation and tab order.
template <std::size_t... N>
constexpr auto Controls(const std::array<DialogControl, N>&... parts) {
    // The fold adds up the parts' lengths at compile time, so the Reboot dialog's 3 + 6 + 1
    // controls give an array of 10. At least one part is needed: a fold over + has no value for an
    // empty pack.
    std::array<DialogControl, (N + ...)> all{};
    // Runs on across the parts instead of restarting for each. It ends at the array's size, as
    // that is the sum of the same lengths.
    std::size_t next = 0;
    // Arrays of different lengths are different types, which one braced list can't hold; as spans
    // they share a type. The spans only view the parameters, which outlive the loop.
    for (const auto& part : {std::span<const DialogControl>(parts)...}) {
        for (const DialogControl& control : part) all[next++] = control;
    }
    return all;
}

/// The command dialogs' default button and Cancel side by side at `y`, and the heading on top.
constexpr std::array<DialogControl, 3> CommandButtons(int id, const char* text, int y,
                                                      const char* heading, int headingWidth) {
    // Only the buttons follow `y`; the heading stays at 7. The buttons come first, so a dialog
    // that passes this part first starts its tab order with them, though they are drawn at its
    // bottom. Cancel ends at 117 + 50 = 167, a margin of 7 in a dialog 174 wide.
    return {{
        {id, ControlKind::DefPushButton, text, 58, y, 50, 14, STYLE_TABSTOP},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 117, y, 50, 14, STYLE_TABSTOP},
        {-1, ControlKind::StaticText, heading, 7, 7, headingWidth, 8, STYLE_NONE},
    }};
}

/// Where the Reboot and Set IP address dialogs take their device, at the same places in both.
constexpr std::array<DialogControl, 6> TargetFields(int remoteIp, int remotePort, int remoteMac) {
    // Tab goes from IP to port to MAC, although the MAC field is drawn above the other two: the
    // order here counts, not the position. The labels have no tab stop and are skipped.
    return {{
        {-1, ControlKind::StaticText, "Remote IP:", 7, 50, 37, 8, STYLE_NONE},
        {-1, ControlKind::StaticText, "Remote port:", 123, 50, 44, 8, STYLE_NONE},
        {remoteIp, ControlKind::IpAddress, "", 7, 61, 100, 13, STYLE_TABSTOP},
        {remotePort, ControlKind::EditText, "", 123, 61, 40, 13, STYLE_TABSTOP | STYLE_NUMBER},
        {remoteMac, ControlKind::EditText, "", 7, 32, 100, 13, STYLE_TABSTOP},
        {-1, ControlKind::StaticText, "Remote MAC:", 7, 21, 45, 8, STYLE_NONE},
    }};
}

// An array of one, so that Controls can take it as a part like the others. At y = 84 it clears the
// address fields, which end at 61 + 13 = 74.
constexpr std::array<DialogControl, 1> AcrossRouterBox(int id) {
    return {{{id, ControlKind::CheckBox, "Send command to IP address (across router)", 7, 84, 159,
              10, STYLE_TABSTOP}}};
}

/// A button of the main window's "Device operations:" column, one every 24 units.
constexpr DialogControl DeviceOperation(int id, const char* text, int y) {
    // The caller keeps the spacing by passing y = 30, 54, 78 and 102. The right edge, 389 + 64 =
    // 453, is the Quit button's too.
    return {id, ControlKind::PushButton, text, 389, y, 64, 14, STYLE_TABSTOP};
}

// The size must follow the entries when a control is added or removed: too many don't compile, but
// too few leave blank controls at the end without an error. Downwards, the list ends at 128, the
// filter takes 132 to 144, the status 151 to 159 and the bar 163 to 177, so a taller row needs the
// ones below moved.
constexpr std::array<DialogControl, 12> MAIN_CONTROLS = {{
    {IDC_QUIT, ControlKind::PushButton, "Quit", 403, 163, 50, 14, STYLE_TABSTOP},
    {IDC_LIST_DEVICES, ControlKind::ListView, "", 7, 7, 372, 121, STYLE_TABSTOP},
    DeviceOperation(IDC_SCAN, "Scan", 30),
    DeviceOperation(IDC_REBOOT, "Reboot", 54),
    DeviceOperation(IDC_SET_ADDRESS, "Set IP address", 78),
    DeviceOperation(IDC_UPLOAD, "Upload firmware", 102),
    {-1, ControlKind::StaticText, "Device operations:", 389, 15, 61, 8, STYLE_NONE},
    {IDC_STATUS, ControlKind::StaticText, "Static", 7, 151, 372, 8, STYLE_NONE},
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 7, 163, 372, 14, STYLE_NONE},
    {IDR_MAINFRAME, ControlKind::StaticIcon, "", 410, 128, 20, 20, STYLE_NONE},
    // After every control above in the tab order: the window's own order stays as it was.
    {-1, ControlKind::StaticText, "Filter:", 7, 134, 22, 8, STYLE_NONE},
    {IDC_FILTER, ControlKind::EditText, "", 32, 132, 347, 12,
     STYLE_TABSTOP | STYLE_CLEAR_ON_ESCAPE},
}};

constexpr std::array<DialogControl, 5> ABOUT_CONTROLS = {{
    {IDR_MAINFRAME, ControlKind::StaticIcon, "", 11, 13, 20, 20, STYLE_NONE},
    {IDC_VERSION, ControlKind::StaticText, ABOUT_VERSION_TEXT, 44, 12, 128, 8, STYLE_NO_PREFIX},
    {1, ControlKind::DefPushButton, "OK", 203, 54, 50, 14, STYLE_TABSTOP},
    {-1, ControlKind::StaticText, "For the maker's network devices.", 44, 24, 132, 8, STYLE_NONE},
    // Wide enough for a path under a home folder; a longer one is cut in the middle, where its
    // folders are, and keeps its file name in view.
    {IDC_STORE_PATH, ControlKind::StaticText, "", 44, 36, 209, 8,
     STYLE_NO_PREFIX | STYLE_PATH_ELLIPSIS},
}};

/// The band the shared-MAC dialogs have above their buttons, and the warning in it: five lines.
constexpr int SHARED_MAC_BAND = 36;
constexpr std::array<DialogControl, 1> SharedMacWarning(int id, int y) {
    return {{{id, ControlKind::StaticText, "", 7, y, 160, 40, STYLE_NO_PREFIX}}};
}

constexpr auto REBOOT_TARGET_CONTROLS =
    Controls(TargetFields(IDC_REBOOT_REMOTE_IP, IDC_REBOOT_REMOTE_PORT, IDC_REBOOT_REMOTE_MAC),
             AcrossRouterBox(IDC_REBOOT_ACROSS_ROUTER));
constexpr auto REBOOT_CONTROLS =
    Controls(CommandButtons(IDC_REBOOT_SEND, "Send", 108, "Send reboot command to:", 84),
             REBOOT_TARGET_CONTROLS);
constexpr auto REBOOT_SHARED_MAC_CONTROLS = Controls(
    CommandButtons(IDC_REBOOT_SEND, "Send", 108 + SHARED_MAC_BAND, "Send reboot command to:", 84),
    REBOOT_TARGET_CONTROLS, SharedMacWarning(IDC_REBOOT_SHARED_MAC, 99));

constexpr auto SET_IP_FIELD_CONTROLS = Controls(
    std::array<DialogControl, 3>{{
        {IDC_SETIP_NEW_IP, ControlKind::IpAddress, "", 63, 102, 100, 13, STYLE_TABSTOP},
        {IDC_SETIP_SUBNET, ControlKind::IpAddress, "", 63, 118, 100, 13, STYLE_TABSTOP},
        {IDC_SETIP_GATEWAY, ControlKind::IpAddress, "", 63, 134, 100, 13, STYLE_TABSTOP},
    }},
    TargetFields(IDC_SETIP_REMOTE_IP, IDC_SETIP_REMOTE_PORT, IDC_SETIP_REMOTE_MAC),
    std::array<DialogControl, 4>{{
        {IDC_SETIP_USE_DHCP, ControlKind::CheckBox, "Set use DHCP", 7, 157, 60, 10, STYLE_TABSTOP},
        {-1, ControlKind::StaticText, "Set IP:", 7, 105, 23, 8, STYLE_NONE},
        {-1, ControlKind::StaticText, "Set subnet:", 7, 120, 38, 8, STYLE_NONE},
        {-1, ControlKind::StaticText, "Set gateway:", 7, 135, 44, 8, STYLE_NONE},
    }},
    AcrossRouterBox(IDC_SETIP_ACROSS_ROUTER));
constexpr auto SET_IP_ADDRESSES_CONTROLS = Controls(
    CommandButtons(IDC_SETIP_SET, "Set", 181, "Set IP address on:", 60), SET_IP_FIELD_CONTROLS);
constexpr auto SET_IP_ADDRESSES_SHARED_MAC_CONTROLS =
    Controls(CommandButtons(IDC_SETIP_SET, "Set", 181 + SHARED_MAC_BAND, "Set IP address on:", 60),
             SET_IP_FIELD_CONTROLS, SharedMacWarning(IDC_SETIP_SHARED_MAC, 172));

constexpr auto UPLOAD_FIRMWARE_CONTROLS = Controls(
    CommandButtons(IDC_UPLOAD_START, "Upload", 178, "Upload firmware using TFTP to:", 101),
    std::array<DialogControl, 16>{{
        {IDC_UPLOAD_REMOTE_IP_LABEL, ControlKind::StaticText, "Remote IP:", 7, 21, 37, 8,
         STYLE_NONE},
        {-1, ControlKind::StaticText, "Remote port:", 123, 21, 44, 8, STYLE_NONE},
        {IDC_UPLOAD_REMOTE_IP, ControlKind::IpAddress, "", 7, 32, 100, 13, STYLE_TABSTOP},
        {IDC_UPLOAD_REMOTE_PORT, ControlKind::EditText, "", 123, 32, 40, 13,
         STYLE_TABSTOP | STYLE_NUMBER},
        {IDC_UPLOAD_SEND_REBOOT, ControlKind::CheckBox, "Send reboot packet before upload", 7, 56,
         125, 10, STYLE_TABSTOP},
        {IDC_UPLOAD_RESEND, ControlKind::CheckBox, "Resend lost packets", 7, 69, 125, 10,
         STYLE_TABSTOP},
        // Without it the request asks for larger blocks and windows, which a plain server ignores.
        {IDC_UPLOAD_PLAIN, ControlKind::CheckBox, "Plain TFTP (no options)", 7, 82, 125, 10,
         STYLE_TABSTOP},
        {-1, ControlKind::StaticText, "File name:", 7, 98, 34, 8, STYLE_NONE},
        {IDC_UPLOAD_FILE_NAME, ControlKind::EditText, "", 7, 109, 140, 13, STYLE_TABSTOP},
        {IDC_UPLOAD_BROWSE, ControlKind::PushButton, "...", 153, 108, 14, 14, STYLE_TABSTOP},
        // Several devices only: any of them ticked makes the upload a campaign.
        {IDC_UPLOAD_IN_WAVES, ControlKind::CheckBox, "In waves of", 7, 130, 60, 10, STYLE_TABSTOP},
        {IDC_UPLOAD_WAVE_SIZE, ControlKind::EditText, "", 70, 128, 30, 13,
         STYLE_TABSTOP | STYLE_NUMBER},
        // The engine's rule as it is: K failures go on, the one after them stops the campaign.
        {IDC_UPLOAD_STOP_AFTER, ControlKind::CheckBox, "Failures allowed:", 7, 146, 76, 10,
         STYLE_TABSTOP},
        {IDC_UPLOAD_MAX_FAILURES, ControlKind::EditText, "", 86, 144, 30, 13,
         STYLE_TABSTOP | STYLE_NUMBER},
        {-1, ControlKind::StaticText, "then stop", 120, 147, 40, 8, STYLE_NONE},
        {IDC_UPLOAD_WAIT_BACK, ControlKind::CheckBox, "Wait for each device to answer again", 7,
         161, 160, 10, STYLE_TABSTOP},
    }},
    // Shown instead of the address and its label, for several devices only: three lines.
    std::array<DialogControl, 1>{
        {{IDC_UPLOAD_TARGETS, ControlKind::StaticText, "", 7, 21, 110, 24, STYLE_NO_PREFIX}}});

// Unlike in the command dialogs, the edit field comes before the buttons and is the first tab
// stop.
constexpr std::array<DialogControl, 4> SEARCH_ADDRESSES_CONTROLS = {{
    {-1, ControlKind::StaticText,
     "Addresses, blocks (10.1.2.0/24) or ranges (10.1.2.10-10.1.2.60):", 7, 7, 226, 8, STYLE_NONE},
    {IDC_SEARCH_TARGETS, ControlKind::EditText, "", 7, 19, 226, 13, STYLE_TABSTOP},
    {IDOK, ControlKind::DefPushButton, "OK", 124, 42, 50, 14, STYLE_TABSTOP},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 183, 42, 50, 14, STYLE_TABSTOP},
}};

// Listed from top to bottom, so Tab follows the layout and ends at Set and Cancel. Set is the
// default button, not Preview. Each label beside a field sits 2 units lower than it, as 23 against
// 21.
constexpr std::array<DialogControl, 14> SET_IP_SEQUENCE_CONTROLS = {{
    {-1, ControlKind::StaticText, "Set IP addresses of the selected devices in sequence:", 7, 7,
     200, 8, STYLE_NONE},
    {-1, ControlKind::StaticText, "First IP:", 7, 23, 40, 8, STYLE_NONE},
    {IDC_SEQ_FIRST_IP, ControlKind::IpAddress, "", 52, 21, 100, 13, STYLE_TABSTOP},
    {-1, ControlKind::StaticText, "Step:", 163, 23, 20, 8, STYLE_NONE},
    {IDC_SEQ_STEP, ControlKind::EditText, "", 188, 21, 30, 13, STYLE_TABSTOP | STYLE_NUMBER},
    {-1, ControlKind::StaticText, "Subnet:", 7, 39, 40, 8, STYLE_NONE},
    {IDC_SEQ_SUBNET, ControlKind::IpAddress, "", 52, 37, 100, 13, STYLE_TABSTOP},
    {-1, ControlKind::StaticText, "Gateway:", 7, 55, 40, 8, STYLE_NONE},
    {IDC_SEQ_GATEWAY, ControlKind::IpAddress, "", 52, 53, 100, 13, STYLE_TABSTOP},
    {IDC_SEQ_USE_DHCP, ControlKind::CheckBox, "DHCP for all", 7, 71, 80, 10, STYLE_TABSTOP},
    {IDC_SEQ_PREVIEW, ControlKind::PushButton, "Preview", 203, 69, 50, 14, STYLE_TABSTOP},
    {IDC_SEQ_PREVIEW_LIST, ControlKind::ListView, "", 7, 88, 246, 90, STYLE_TABSTOP},
    {IDC_SEQ_SET, ControlKind::DefPushButton, "Set", 144, 185, 50, 14, STYLE_TABSTOP},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 203, 185, 50, 14, STYLE_TABSTOP},
}};

constexpr std::array<DialogControl, 3> DEVICE_HISTORY_CONTROLS = {{
    {IDC_HISTORY_DEVICE, ControlKind::StaticText, "", 7, 7, 386, 8, STYLE_NO_PREFIX},
    {IDC_HISTORY_LIST, ControlKind::ListView, "", 7, 19, 386, 150, STYLE_TABSTOP},
    {IDCANCEL, ControlKind::DefPushButton, "Close", 343, 176, 50, 14, STYLE_TABSTOP},
}};

}  // namespace

const DialogTemplate MAIN_DIALOG_TEMPLATE = {IDD_VANTREL_DIALOG, "Vantrel", 460, 186,
                                             MAIN_CONTROLS};
const DialogTemplate ABOUT_DIALOG_TEMPLATE = {IDD_ABOUTBOX, "About Vantrel", 260, 75,
                                              ABOUT_CONTROLS};
const DialogTemplate REBOOT_DIALOG_TEMPLATE = {IDD_REBOOT, "Reboot remote device", 174, 129,
                                               REBOOT_CONTROLS};
const DialogTemplate SET_IP_ADDRESSES_DIALOG_TEMPLATE = {IDD_SET_IP_ADDRESSES, "Set IP address",
                                                         174, 202, SET_IP_ADDRESSES_CONTROLS};
const DialogTemplate REBOOT_SHARED_MAC_DIALOG_TEMPLATE = {
    IDD_REBOOT, "Reboot remote device", 174, 129 + SHARED_MAC_BAND, REBOOT_SHARED_MAC_CONTROLS};
const DialogTemplate SET_IP_ADDRESSES_SHARED_MAC_DIALOG_TEMPLATE = {
    IDD_SET_IP_ADDRESSES, "Set IP address", 174, 202 + SHARED_MAC_BAND,
    SET_IP_ADDRESSES_SHARED_MAC_CONTROLS};
const DialogTemplate UPLOAD_FIRMWARE_DIALOG_TEMPLATE = {
    IDD_UPLOAD_FIRMWARE, "Upload firmware using TFTP", 174, 199, UPLOAD_FIRMWARE_CONTROLS};
const DialogTemplate SEARCH_ADDRESSES_DIALOG_TEMPLATE = {IDD_SEARCH_ADDRESSES, "Search addresses",
                                                         240, 63, SEARCH_ADDRESSES_CONTROLS};
const DialogTemplate SET_IP_SEQUENCE_DIALOG_TEMPLATE = {
    IDD_SET_IP_SEQUENCE, "Set IP addresses in sequence", 260, 206, SET_IP_SEQUENCE_CONTROLS};
const DialogTemplate DEVICE_HISTORY_DIALOG_TEMPLATE = {IDD_DEVICE_HISTORY, "Device history", 400,
                                                       197, DEVICE_HISTORY_CONTROLS};

// Returns string literals, which the caller must not free. An id without a case gives an empty
// string, never null.
const char* LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            // The ampersand makes the A the mnemonic in a menu caption.
            return "&About Vantrel...";
        default:
            return "";
    }
}

}  // namespace vantrel
