// Resource ids, strings and dialog templates of the desktop application.
#pragma once

#include <QIcon>

#include "platform/dialog_template.h"

namespace vantrel {

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_VANTREL_DIALOG = 102;

// Icon and strings.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_ABOUTBOX = 101;
constexpr unsigned IDM_ABOUTBOX = 16;

// Main window controls.
constexpr int IDC_LIST_DEVICES = 1000;
constexpr int IDC_QUIT = 1001;
constexpr int IDC_SCAN = 1002;
constexpr int IDC_REBOOT = 1003;
constexpr int IDC_SET_ADDRESS = 1004;
constexpr int IDC_UPLOAD = 1005;
constexpr int IDC_STATUS = 1006;
constexpr int IDC_PROGRESS = 1041;

// About box controls.
constexpr int IDC_VERSION = 1030;

/// A string resource; empty when there is none.
const char* LoadResourceString(int id);

extern const DialogTemplate MAIN_DIALOG_TEMPLATE;
extern const DialogTemplate ABOUT_DIALOG_TEMPLATE;

/// Icon 128: Vantrel's own 64 × 64, 32-bit image, drawn rather than loaded.
QIcon LoadAppIcon();

}  // namespace vantrel
