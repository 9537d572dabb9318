// Resource ids, strings and dialog templates of the desktop application.
#pragma once

#include "platform/dialog_template.h"

namespace vantrel {

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_VANTREL_DIALOG = 102;
constexpr int IDD_REBOOT = 129;
constexpr int IDD_SET_IP_ADDRESSES = 130;
constexpr int IDD_UPLOAD_FIRMWARE = 131;
constexpr int IDD_SEARCH_ADDRESSES = 132;
constexpr int IDD_SET_IP_SEQUENCE = 133;
constexpr int IDD_DEVICE_HISTORY = 134;

// Icon and strings.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_ABOUTBOX = 101;
constexpr unsigned IDM_ABOUTBOX = 16;
// The window's menu entries beside About, system commands in steps of 16 as About's, clear of
// the toolkit's own.
constexpr unsigned IDM_SEARCH_ADDRESSES = 0x100;
constexpr unsigned IDM_COPY = 0x110;
constexpr unsigned IDM_COPY_ALL = 0x120;
constexpr unsigned IDM_EXPORT_LIST = 0x130;
constexpr unsigned IDM_OPEN_WEB_PAGE = 0x140;
constexpr unsigned IDM_COMPARE_LIST = 0x150;
constexpr unsigned IDM_STOP_COMPARING = 0x160;
// Only in a build with a store.
constexpr unsigned IDM_COMPARE_LAST_SCAN = 0x170;
constexpr unsigned IDM_DEVICE_HISTORY = 0x180;

// Main window controls.
constexpr int IDC_LIST_DEVICES = 1000;
constexpr int IDC_QUIT = 1001;
constexpr int IDC_SCAN = 1002;
constexpr int IDC_REBOOT = 1003;
constexpr int IDC_SET_ADDRESS = 1004;
constexpr int IDC_UPLOAD = 1005;
constexpr int IDC_STATUS = 1006;
constexpr int IDC_PROGRESS = 1041;
constexpr int IDC_FILTER = 1043;

// About box controls.
constexpr int IDC_VERSION = 1030;
constexpr int IDC_STORE_PATH = 1031;

// Reboot dialog controls.
constexpr int IDC_REBOOT_REMOTE_IP = 1007;
constexpr int IDC_REBOOT_REMOTE_PORT = 1008;
constexpr int IDC_REBOOT_SEND = 1009;
constexpr int IDC_REBOOT_REMOTE_MAC = 1029;
constexpr int IDC_REBOOT_ACROSS_ROUTER = 1037;
/// Only in the dialog for a MAC that answered from several addresses: every device with it obeys.
constexpr int IDC_REBOOT_SHARED_MAC = 1072;

// Set IP address dialog controls.
constexpr int IDC_SETIP_NEW_IP = 1013;
constexpr int IDC_SETIP_SUBNET = 1014;
constexpr int IDC_SETIP_GATEWAY = 1015;
constexpr int IDC_SETIP_SET = 1016;
constexpr int IDC_SETIP_REMOTE_PORT = 1018;
constexpr int IDC_SETIP_REMOTE_IP = 1020;
constexpr int IDC_SETIP_REMOTE_MAC = 1028;
constexpr int IDC_SETIP_USE_DHCP = 1032;
constexpr int IDC_SETIP_ACROSS_ROUTER = 1033;
constexpr int IDC_SETIP_SHARED_MAC = 1073;

// Upload firmware dialog controls.
constexpr int IDC_UPLOAD_SEND_REBOOT = 1010;
constexpr int IDC_UPLOAD_REMOTE_PORT = 1019;
constexpr int IDC_UPLOAD_REMOTE_IP = 1024;
constexpr int IDC_UPLOAD_START = 1025;
constexpr int IDC_UPLOAD_FILE_NAME = 1034;
constexpr int IDC_UPLOAD_BROWSE = 1035;
constexpr int IDC_UPLOAD_RESEND = 1044;
constexpr int IDC_UPLOAD_PLAIN = 1045;
/// For several devices, in place of the address and its label: how many, of which types.
constexpr int IDC_UPLOAD_TARGETS = 1070;
constexpr int IDC_UPLOAD_REMOTE_IP_LABEL = 1071;
// A campaign's settings, for several devices.
constexpr int IDC_UPLOAD_IN_WAVES = 1046;
constexpr int IDC_UPLOAD_WAVE_SIZE = 1047;
constexpr int IDC_UPLOAD_STOP_AFTER = 1048;
constexpr int IDC_UPLOAD_MAX_FAILURES = 1049;
constexpr int IDC_UPLOAD_WAIT_BACK = 1062;

// The Search addresses dialog.
constexpr int IDC_SEARCH_TARGETS = 1042;

// The Set IP addresses in sequence dialog.
constexpr int IDC_SEQ_FIRST_IP = 1050;
constexpr int IDC_SEQ_STEP = 1051;
constexpr int IDC_SEQ_SUBNET = 1052;
constexpr int IDC_SEQ_GATEWAY = 1053;
constexpr int IDC_SEQ_USE_DHCP = 1054;
constexpr int IDC_SEQ_PREVIEW = 1055;
constexpr int IDC_SEQ_PREVIEW_LIST = 1056;
constexpr int IDC_SEQ_SET = 1057;

// The Device history dialog.
constexpr int IDC_HISTORY_DEVICE = 1060;
constexpr int IDC_HISTORY_LIST = 1061;

/// The About box's version line: the project's version, the one every program shows.
constexpr const char* ABOUT_VERSION_TEXT = "Vantrel, ver. " VANTREL_VERSION;

/// A string resource; empty when there is none.
const char* LoadResourceString(int id);

extern const DialogTemplate MAIN_DIALOG_TEMPLATE;
extern const DialogTemplate ABOUT_DIALOG_TEMPLATE;
extern const DialogTemplate REBOOT_DIALOG_TEMPLATE;
extern const DialogTemplate SET_IP_ADDRESSES_DIALOG_TEMPLATE;
/// The same two, a band taller: the warning of a MAC that answered from several addresses.
extern const DialogTemplate REBOOT_SHARED_MAC_DIALOG_TEMPLATE;
extern const DialogTemplate SET_IP_ADDRESSES_SHARED_MAC_DIALOG_TEMPLATE;
extern const DialogTemplate UPLOAD_FIRMWARE_DIALOG_TEMPLATE;
extern const DialogTemplate SEARCH_ADDRESSES_DIALOG_TEMPLATE;
extern const DialogTemplate SET_IP_SEQUENCE_DIALOG_TEMPLATE;
extern const DialogTemplate DEVICE_HISTORY_DIALOG_TEMPLATE;

}  // namespace vantrel
