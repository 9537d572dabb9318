// The Windows build's windows under Wine: the templates become native dialogs with the common
// controls, and the dialogs and flows answer window messages as the Qt windows answer clicks.
// No test here sends to the network: the flows that would (Scan, Send, Set, Upload) are driven
// only in the lab (Win32WindowLab, run by tests/win32/wine_lab_test.sh in a namespace).
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
// After <windows.h>, which the common controls' header needs.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "platform/dialog.h"
#include "platform/local_addresses.h"
#include "platform/socket_library.h"
#include "platform/threads.h"
#include "store/store.h"
#include "ui/about_dlg.h"
#include "ui/common/store_records.h"
#include "ui/dlg_device_history.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_search_addresses.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/dlg_set_ip_sequence.h"
#include "ui/dlg_upload_firmware.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

struct Shown {
    std::string text, caption;
    MessageBoxIcon icon;
};

// Clicks as Windows reports them: the button's command to its dialog.
void Click(CDialog& dialog, int id) {
    SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(dialog.GetDlgItem(id)));
}

void SetText(CDialog& dialog, int id, const char* text) {
    SetWindowTextA(dialog.GetDlgItem(id), text);
}

std::string Text(CDialog& dialog, int id) { return WindowText(dialog.GetDlgItem(id)); }

std::uint32_t IpField(CDialog& dialog, int id) {
    DWORD address = 0;
    SendMessageA(dialog.GetDlgItem(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

bool Enabled(CDialog& dialog, int id) { return IsWindowEnabled(dialog.GetDlgItem(id)) != FALSE; }

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

/// Key presses as the keyboard makes them, to the focused window: each character's key, Tab as
/// "\t", Escape as "\x1b", Ctrl+V as "\x16".
void TypeKeys(const std::string& keys) {
    std::vector<INPUT> input;
    const auto press = [&input](WORD key, DWORD flags) {
        INPUT event{};
        event.type = INPUT_KEYBOARD;
        event.ki.wVk = key;
        event.ki.dwFlags = flags;
        input.push_back(event);
    };
    for (const char c : keys) {
        if (c == '\x16') {
            press(VK_CONTROL, 0);
            press('V', 0);
            press('V', KEYEVENTF_KEYUP);
            press(VK_CONTROL, KEYEVENTF_KEYUP);
            continue;
        }
        const WORD key = c == '\t'     ? WORD{VK_TAB}
                         : c == '\x1b' ? WORD{VK_ESCAPE}
                                       : static_cast<WORD>(VkKeyScanA(c) & 0xFF);
        press(key, 0);
        press(key, KEYEVENTF_KEYUP);
    }
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

/// Takes away the main window's remembered size and column widths, in the prefix's registry.
void ForgetLayout() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel\\Vantrel", 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "main-window/size");
        RegDeleteValueA(key, "main-window/columns");
        RegCloseKey(key);
    }
}

/// One step of a case run in the main window, on the window's thread: asked again every 250 ms
/// until it is done.
struct LabStep {
    const char* what;
    std::function<bool(CKevrinDlg&)> done;
};

// The run the timer drives; a timer procedure carries no context of its own.
struct StepRun {
    std::vector<LabStep> steps;
    std::size_t next = 0;
    int ticks = 0;
    int maxTicks = 0;
    CKevrinDlg* window = nullptr;
    bool inStep = false;
};
StepRun g_run;

void CALLBACK NextLabStep(HWND, UINT, UINT_PTR timer, DWORD) {
    // A step that opens a dialog turns this timer in that dialog's loop: it waits for the step.
    if (g_run.inStep) return;
    g_run.inStep = true;
    const LabStep& step = g_run.steps[g_run.next];
    if (step.done(*g_run.window)) {
        ++g_run.next;
        g_run.ticks = 0;
    } else if (++g_run.ticks > g_run.maxTicks) {
        ADD_FAILURE() << "still waiting for: " << step.what << "; the status line says "
                      << Text(*g_run.window, IDC_STATUS);
        g_run.next = g_run.steps.size();
    }
    if (g_run.next == g_run.steps.size()) {
        KillTimer(nullptr, timer);
        g_run.window->EndDialog(IDOK);
    }
    g_run.inStep = false;
}

class Win32Windows : public testing::Test {
  protected:
    void SetUp() override {
        ForgetLayout();
        InitDialogControls();
        DeviceTableInit();
        DeviceTableClear();
        SetMessageBoxHookForTesting(
            [this](const std::string& text, const std::string& caption, MessageBoxIcon icon) {
                shown.push_back({text, caption, icon});
            });
    }
    void TearDown() override {
        CDialog::SetDialogCreatedHookForTesting({});
        SetMessageBoxHookForTesting({});
        SetFileOpenDialogHookForTesting({});
        SetFileSaveDialogHookForTesting({});
        SetOpenUrlHookForTesting({});
        SetConfirmBoxHookForTesting({});
        SetQuestionBoxHookForTesting({});
        SetLocalAddressTableForTesting({});
        CDialog::SetContextMenuHookForTesting({});
        FailSocketLibraryStartForTesting(false);
        DeviceTableClear();
        ForgetLayout();
    }

    /// Runs `drive` on each dialog once its window is made; a driver ends its dialog.
    void Drive(std::function<void(CDialog&)> drive) {
        CDialog::SetDialogCreatedHookForTesting(std::move(drive));
    }

    /// Opens the main window and runs the steps in it one after another, `dialogs` driving the
    /// dialogs they open; a step that waits more than `seconds` fails the case. Closes the window.
    void RunInWindow(std::vector<LabStep> steps, int seconds,
                     std::function<void(CDialog&)> dialogs = {}) {
        CKevrinDlg window;
        g_run = StepRun{std::move(steps), 0, 0, seconds * 4, &window, false};
        Drive([&](CDialog& d) {
            if (&d != &window) {
                if (dialogs) dialogs(d);
                return;
            }
            SetForegroundWindow(d.GetSafeHwnd());
            ::SetTimer(nullptr, 0, 250, NextLabStep);
        });
        EXPECT_EQ(window.DoModal(), IDOK);
    }

    std::vector<Shown> shown;
};

// ---- Templates as native dialogs ---------------------------------------------------------------

std::string ExpectedClass(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::CheckBox:
            return "Button";
        case ControlKind::EditText:
            return "Edit";
        case ControlKind::StaticText:
        case ControlKind::StaticIcon:
            return "Static";
        case ControlKind::ListView:
            return "SysListView32";
        case ControlKind::ProgressBar:
            return "msctls_progress32";
        case ControlKind::IpAddress:
            return "SysIPAddress32";
    }
    return "";
}

/// The dialog's client area is its template's, in the dialog's units.
void ExpectTemplateSize(HWND hwnd, const DialogTemplate& t) {
    RECT client{0, 0, t.width, t.height};
    MapDialogRect(hwnd, &client);
    RECT actual{};
    GetClientRect(hwnd, &actual);
    EXPECT_EQ(actual.right, client.right);
    EXPECT_EQ(actual.bottom, client.bottom);
}

class Win32Templates : public Win32Windows,
                       public testing::WithParamInterface<const DialogTemplate*> {};

TEST_P(Win32Templates, BecomeDialogsOfTheCommonControlsAtTheirDialogUnits) {
    const DialogTemplate& t = *GetParam();
    CDialog dialog(t);
    Drive([&](CDialog& d) {
        const HWND hwnd = d.GetSafeHwnd();
        EXPECT_EQ(WindowText(hwnd), t.caption);
        ExpectTemplateSize(hwnd, t);
        // The children in creation order are the template's controls.
        std::vector<HWND> children;
        for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            children.push_back(child);
        }
        ASSERT_EQ(children.size(), t.controls.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            const DialogControl& c = t.controls[i];
            SCOPED_TRACE(c.text != nullptr ? c.text : "");
            EXPECT_EQ(ClassOf(children[i]), ExpectedClass(c.kind));
            if (c.id >= 0) {
                EXPECT_EQ(GetDlgCtrlID(children[i]), c.id);
            }
            // Windows maps the place and the size each on its own.
            RECT expected{c.x, c.y, c.width, c.height};
            MapDialogRect(hwnd, &expected);
            expected.right += expected.left;
            expected.bottom += expected.top;
            RECT placed{};
            GetWindowRect(children[i], &placed);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&placed), 2);
            // A static icon takes its icon's size at its place.
            EXPECT_EQ(placed.left, expected.left);
            EXPECT_EQ(placed.top, expected.top);
            if (c.kind != ControlKind::StaticIcon) {
                EXPECT_EQ(placed.right, expected.right);
                EXPECT_EQ(placed.bottom, expected.bottom);
            }
            const LONG_PTR style = GetWindowLongPtrA(children[i], GWL_STYLE);
            EXPECT_EQ((style & WS_TABSTOP) != 0, (c.style & STYLE_TABSTOP) != 0);
            if (c.kind == ControlKind::ListView) {
                EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
                // Several rows can be selected; the rows are the dialog's, asked for as drawn.
                EXPECT_EQ(style & LVS_SINGLESEL, 0);
                EXPECT_NE(style & LVS_OWNERDATA, 0);
                EXPECT_NE(SendMessageA(children[i], LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                              LVS_EX_FULLROWSELECT,
                          0);
            }
            if (c.kind == ControlKind::StaticIcon) {
                EXPECT_NE(SendMessageA(children[i], STM_GETICON, 0, 0), 0);
            }
        }
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, Win32Templates,
    testing::Values(&MAIN_DIALOG_TEMPLATE, &ABOUT_DIALOG_TEMPLATE, &REBOOT_DIALOG_TEMPLATE,
                    &SET_IP_ADDRESSES_DIALOG_TEMPLATE, &REBOOT_SHARED_MAC_DIALOG_TEMPLATE,
                    &SET_IP_ADDRESSES_SHARED_MAC_DIALOG_TEMPLATE, &UPLOAD_FIRMWARE_DIALOG_TEMPLATE,
                    &SET_IP_SEQUENCE_DIALOG_TEMPLATE, &DEVICE_HISTORY_DIALOG_TEMPLATE));

// ---- The main window ---------------------------------------------------------------------------

DeviceRecord Record(std::uint8_t macLast, const char* device, const char* name) {
    DeviceRecord r{};
    r.localAddress = inet_addr("192.168.71.1");
    r.deviceAddress = inet_addr(device);
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x47, 0x01, macLast};
    std::memcpy(r.mac, mac, 6);
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    std::strncpy(r.type, "VT-CAM200", sizeof(r.type) - 1);
    return r;
}

std::string Cell(HWND list, int row, int column) {
    char text[300] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof(text);
    SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

/// Selects the row as a click would.
void SelectRow(HWND list, int row) {
    LVITEMA select{};
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&select));
}

/// A click on a column heading, as the list view tells its dialog.
void ClickHeading(HWND dialog, HWND list, int column) {
    NMLISTVIEW click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = IDC_LIST_DEVICES;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = column;
    SendMessageA(dialog, WM_NOTIFY, IDC_LIST_DEVICES, reinterpret_cast<LPARAM>(&click));
}

std::vector<std::string> Column(HWND list, int column) {
    std::vector<std::string> texts;
    const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) texts.push_back(Cell(list, row, column));
    return texts;
}

int HeadingSortFormat(HWND list, int column) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    HDITEMA item{};
    item.mask = HDI_FORMAT;
    SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
    return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
}

TEST_F(Win32Windows, ListSortsByHeadingAndTheFilterNarrowsIt) {
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        const HWND dialog = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        const DeviceRecord records[] = {Record(0x01, "192.168.71.10", "dev-10"),
                                        Record(0x02, "192.168.71.9", "dev-9"),
                                        Record(0x03, "192.168.71.100", "pump")};
        for (const DeviceRecord& r : records) {
            EXPECT_EQ(SendCopyData(window.Handle(), WM_DEVICE_RECORD, &r, sizeof(r)), 1);
        }
        EXPECT_EQ(Column(list, 4),
                  (std::vector<std::string>{"192.168.71.10", "192.168.71.9", "192.168.71.100"}));
        ClickHeading(dialog, list, 4);
        EXPECT_EQ(Column(list, 4),
                  (std::vector<std::string>{"192.168.71.9", "192.168.71.10", "192.168.71.100"}));
        // The arrow points as in the Linux window: down over ascending rows, up over descending.
        EXPECT_EQ(HeadingSortFormat(list, 4), HDF_SORTDOWN);
        ClickHeading(dialog, list, 0);
        ClickHeading(dialog, list, 0);
        EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"pump", "dev-10", "dev-9"}));
        EXPECT_EQ(HeadingSortFormat(list, 0), HDF_SORTUP);
        EXPECT_EQ(HeadingSortFormat(list, 4), 0);

        SetWindowTextA(d.GetDlgItem(IDC_FILTER), "DEV");
        EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"dev-10", "dev-9"}));
        EXPECT_EQ(Text(d, IDC_STATUS), "2 of 3 devices shown");
        SetWindowTextA(d.GetDlgItem(IDC_FILTER), "");
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
}

// Rows that arrive above the selected one in a sorted list leave the selection and the focus on
// their device; Return in the filter field goes to the first row shown and presses no button,
// not even the default one.
TEST_F(Win32Windows, SortedRowsKeepTheSelectionAndReturnInTheFilterGoesToTheFirstRow) {
    // Should Return press Scan after all, the scan finds no interface and sends nothing.
    SetLocalAddressTableForTesting([](std::vector<LocalAddressRow>* rows) {
        rows->clear();
        return 0;
    });
    static HWND dialog = nullptr;
    static bool listFocusedAfterReturn = false;
    static int focusedRowAfterReturn = -1;
    static std::string statusAfterReturn;
    listFocusedAfterReturn = false;
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        dialog = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        for (const DeviceRecord& r :
             {Record(0x01, "192.168.71.10", "dev-10"), Record(0x02, "192.168.71.9", "dev-9"),
              Record(0x03, "192.168.71.100", "pump")}) {
            EXPECT_EQ(SendCopyData(window.Handle(), WM_DEVICE_RECORD, &r, sizeof(r)), 1);
        }
        ClickHeading(dialog, list, 4);
        const int second[] = {1};
        window.SelectListRows(IDC_LIST_DEVICES, second);
        const DeviceRecord early = Record(0x04, "192.168.71.2", "early");
        EXPECT_EQ(SendCopyData(window.Handle(), WM_DEVICE_RECORD, &early, sizeof(early)), 1);
        EXPECT_EQ(Column(list, 4), (std::vector<std::string>{"192.168.71.2", "192.168.71.9",
                                                             "192.168.71.10", "192.168.71.100"}));
        EXPECT_EQ(window.ListSelectedRows(IDC_LIST_DEVICES), std::vector<int>{2});
        EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
        const std::optional<DeviceRecord> selected = window.SelectedRecord();
        ASSERT_TRUE(selected.has_value());
        EXPECT_STREQ(selected->name, "dev-10");

        SendMessageA(dialog, DM_SETDEFID, IDC_SCAN, 0);
        SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            const HWND filter = GetDlgItem(dialog, IDC_FILTER);
            SetFocus(filter);
            SetWindowTextA(filter, "dev");
            PostMessageA(filter, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageA(filter, WM_CHAR, '\r', 0);
            SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR next, DWORD) {
                KillTimer(nullptr, next);
                const HWND rows = GetDlgItem(dialog, IDC_LIST_DEVICES);
                listFocusedAfterReturn = GetFocus() == rows;
                focusedRowAfterReturn = static_cast<int>(
                    SendMessageA(rows, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
                statusAfterReturn = WindowText(GetDlgItem(dialog, IDC_STATUS));
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
            });
        });
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_TRUE(listFocusedAfterReturn) << "Return ended the window or left the focus elsewhere";
    EXPECT_EQ(focusedRowAfterReturn, 0);
    EXPECT_EQ(statusAfterReturn, "2 of 4 devices shown");  // no scan started
}

TEST_F(Win32Windows, MainWindowOpensWithTheAboutEntryInItsSystemMenu) {
    CKevrinDlg window;
    bool aboutShown = false;
    Drive([&](CDialog& d) {
        if (auto* about = dynamic_cast<CAboutDlg*>(&d)) {
            EXPECT_EQ(Text(d, IDC_VERSION), "Vantrel, ver. " VANTREL_VERSION);
            EXPECT_EQ(WindowText(d.GetSafeHwnd()), "About Vantrel");
            aboutShown = true;
            about->EndDialog(IDOK);
            return;
        }
        const HWND hwnd = d.GetSafeHwnd();
        const LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
        EXPECT_NE(style & WS_MINIMIZEBOX, 0);
        EXPECT_NE(style & WS_MAXIMIZEBOX, 0);
        EXPECT_NE(style & WS_THICKFRAME, 0);
        // At the template's size, nothing remembered yet.
        ExpectTemplateSize(hwnd, MAIN_DIALOG_TEMPLATE);
        EXPECT_EQ(Text(d, IDC_STATUS), "");
        EXPECT_EQ(GetFocus(), d.GetDlgItem(IDC_QUIT));
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
        ASSERT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 6);
        RECT client{};
        GetClientRect(list, &client);
        // A sixth each, the address columns as wide as their widest text, the note the rest.
        const LRESULT share = client.right / 6;
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), share);
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), share);
        LRESULT used = 0;
        for (int column = 0; column < 5; ++column) {
            used += SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0);
        }
        for (const auto& [column, widest] :
             {std::pair{2, "888.888.888.888"}, {3, "DD:DD:DD:DD:DD:DD"}, {4, "888.888.888.888"}}) {
            EXPECT_GE(SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0),
                      std::max(share, SendMessageA(list, LVM_GETSTRINGWIDTHA, 0,
                                                   reinterpret_cast<LPARAM>(widest))))
                << column;
        }
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 5, 0), client.right - used);
        char entry[64] = {};
        GetMenuStringA(GetSystemMenu(hwnd, FALSE), IDM_ABOUTBOX, entry, sizeof(entry),
                       MF_BYCOMMAND);
        EXPECT_STREQ(entry, "&About Vantrel...\tF1");
        // The entry as the system menu reports it, then the end of the window.
        PostMessageA(hwnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_TRUE(aboutShown);
}

// The close box (WM_CLOSE), Escape (IDCANCEL) and Quit each ask while an upload runs, and No
// keeps the window; Quit stays enabled meanwhile. The upload is the flow's own state: nothing
// here sends (the Qt tests run a real one against the simulator).
TEST_F(Win32Windows, EveryWayOfClosingAsksWhileAnUploadRuns) {
    static std::vector<std::string> asked;
    static bool stop;
    static bool quitEnabled, stayedOpen;
    static HWND main;
    asked.clear();
    stop = false;
    quitEnabled = stayedOpen = false;
    SetQuestionBoxHookForTesting([](const std::string& text, const std::string&) {
        asked.push_back(text);
        return stop;
    });
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        main = d.GetSafeHwnd();
        window.m_pendingUpload.addressHost = 0xC0A8470A;  // 192.168.71.10
        window.m_bUploadRunning = true;
        window.EnableButtons(false);
        SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            quitEnabled = IsWindowEnabled(GetDlgItem(main, IDC_QUIT)) != FALSE;
            // The dialog manager posts the IDCANCEL of a WM_CLOSE: it is handled here.
            SendMessageA(main, WM_CLOSE, 0, 0);
            MSG message;
            while (PeekMessageA(&message, main, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            SendMessageA(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            SendMessageA(main, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
            stayedOpen = IsWindowVisible(main) != FALSE;
            stop = true;
            SendMessageA(main, WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(window.DoModal(), IDCANCEL);
    window.m_bUploadRunning = false;
    EXPECT_TRUE(quitEnabled);
    EXPECT_TRUE(stayedOpen);
    const std::string question =
        "A firmware upload is running on 192.168.71.10. Stop it and close?";
    EXPECT_EQ(asked, std::vector<std::string>(4, question));
}

TEST_F(Win32Windows, MainWindowWithoutWinsockSaysSoAndEnds) {
    FailSocketLibraryStartForTesting(true);
    CKevrinDlg window;
    EXPECT_EQ(window.DoModal(), IDCANCEL);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot initialize Winsock ver. 2.2");
    EXPECT_EQ(shown[0].caption, "Error");
}

// Records arrive as the scan's workers send them; the rows come from the table, once per MAC,
// and the Reboot dialog starts with the selected row's device.
TEST_F(Win32Windows, RowsComeFromTheCopiedRecordsAndTheSelectedRowFillsTheRebootDialog) {
    CKevrinDlg window;
    bool rebootShown = false;
    Drive([&](CDialog& d) {
        if (auto* reboot = dynamic_cast<CDlgReboot*>(&d)) {
            rebootShown = true;
            EXPECT_EQ(Text(d, IDC_REBOOT_REMOTE_MAC), "02:56:54:47:01:0B");
            EXPECT_EQ(IpField(d, IDC_REBOOT_REMOTE_IP), 0xC0A8470Bu);
            EXPECT_EQ(Text(d, IDC_REBOOT_REMOTE_PORT), "17784");
            EXPECT_FALSE(Enabled(d, IDC_REBOOT_ACROSS_ROUTER));
            EXPECT_FALSE(Enabled(d, IDC_REBOOT_REMOTE_IP));
            EXPECT_TRUE(Enabled(d, IDC_REBOOT_REMOTE_MAC));
            Click(*reboot, IDCANCEL);  // nothing is sent
            return;
        }
        auto& main = dynamic_cast<CKevrinDlg&>(d);
        const WindowHandle handle = main.Handle();
        std::unique_ptr<Thread> worker = Thread::CreateSuspended([handle] {
            const DeviceRecord records[] = {Record(0x0A, "192.168.71.10", "Camera"),
                                            Record(0x0B, "192.168.71.11", "  Switch "),
                                            Record(0x0A, "192.168.71.12", "Same MAC")};
            for (const DeviceRecord& r : records) {
                EXPECT_EQ(SendCopyData(handle, WM_DEVICE_RECORD, &r, sizeof(r)), 1);
            }
            EXPECT_EQ(SendCopyData(handle, WM_DEVICE_RECORD, &records[0], 10), 0);
            PostWindowMessage(handle, WM_DEVICE_RECORD, 0, 0);
            PostWindowMessage(handle, WM_FILL_DEVICE_LIST, 0, 0);
        });
        ASSERT_TRUE(worker);
        worker->Resume();
        // The worker's sends are answered while this thread, the window's, waits for it.
        worker->Wait();
        // The posted fill runs in the window's loop; the check comes after it.
        SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            const HWND dialog = GetActiveWindow();
            const HWND list = GetDlgItem(dialog, IDC_LIST_DEVICES);
            EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 2);
            EXPECT_EQ(Cell(list, 0, 0), "Camera");
            EXPECT_EQ(Cell(list, 1, 0), "Switch");
            EXPECT_EQ(Cell(list, 1, 1), "VT-CAM200");
            EXPECT_EQ(Cell(list, 1, 2), "192.168.71.1");
            EXPECT_EQ(Cell(list, 1, 3), "02:56:54:47:01:0B");
            EXPECT_EQ(Cell(list, 1, 4), "192.168.71.11");
            SelectRow(list, 1);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_REBOOT, BN_CLICKED), 0);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
        });
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_TRUE(rebootShown);
    EXPECT_TRUE(shown.empty());
}

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const auto* wide = static_cast<const wchar_t*>(GlobalLock(data));
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// What one opening of the list's context menu showed, and what the clipboard held then.
struct MenuOpening {
    std::vector<MenuEntryState> entries;
    std::string clipboard;
};

// The list's context menu has every entry of the window's menu, enabled by what the list holds,
// and each entry does its work: Copy and Copy all to the clipboard, Export list to the file the
// save dialog names, Open web page to the selected device's address, Search addresses to its
// dialog.
TEST_F(Win32Windows, ListMenuOffersEveryEntryAndEachWorks) {
    static std::vector<MenuOpening> openings;
    openings.clear();
    // What each opening chooses, in turn: nothing before the rows are in, then every entry.
    const std::vector<unsigned> choices = {
        0, IDM_COPY, IDM_COPY_ALL, IDM_EXPORT_LIST, IDM_OPEN_WEB_PAGE, IDM_SEARCH_ADDRESSES};
    CDialog::SetContextMenuHookForTesting([&](const std::vector<MenuEntryState>& entries) {
        openings.push_back({entries, ClipboardText()});
        return openings.size() <= choices.size() ? choices[openings.size() - 1] : 0u;
    });
    char tempFolder[MAX_PATH] = {};
    GetTempPathA(sizeof(tempFolder), tempFolder);
    const std::string exportPath = std::string(tempFolder) + "vantrel-list-menu.csv";
    std::remove(exportPath.c_str());
    SetFileSaveDialogHookForTesting([&](const std::string& initialName, std::string* path) {
        EXPECT_EQ(initialName, "devices.csv");
        *path = exportPath;
        return true;
    });
    std::vector<std::string> urls;
    SetOpenUrlHookForTesting([&](const std::string& url) {
        urls.push_back(url);
        return true;
    });
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();

    CKevrinDlg window;
    bool searchShown = false;
    Drive([&](CDialog& d) {
        if (dynamic_cast<CDlgSearchAddresses*>(&d) != nullptr) {
            searchShown = true;
            d.EndDialog(IDCANCEL);
            return;
        }
        const HWND hwnd = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        // From the keyboard (the menu key on the list) while the list is empty.
        SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
        const WindowHandle handle = dynamic_cast<CKevrinDlg&>(d).Handle();
        std::unique_ptr<Thread> worker = Thread::CreateSuspended([handle] {
            for (const DeviceRecord& r : {Record(0x0A, "192.168.71.10", "Camera"),
                                          Record(0x0B, "192.168.71.11", "Switch")}) {
                SendCopyData(handle, WM_DEVICE_RECORD, &r, sizeof(r));
            }
            PostWindowMessage(handle, WM_FILL_DEVICE_LIST, 0, 0);
        });
        ASSERT_TRUE(worker);
        worker->Resume();
        worker->Wait();
        SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            const HWND dialog = GetActiveWindow();
            const HWND rows = GetDlgItem(dialog, IDC_LIST_DEVICES);
            SelectRow(rows, 1);
            // A right click on the list, one opening per entry.
            for (int i = 0; i < 5; ++i) {
                SendMessageA(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(rows),
                             MAKELPARAM(40, 40));
            }
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
        });
    });
    EXPECT_EQ(window.DoModal(), IDOK);

    ASSERT_EQ(openings.size(), 6u);
    std::vector<std::pair<unsigned, std::string>> expected = {
        // The keys as the Qt window's menu shows them.
        {IDM_ABOUTBOX, "&About Vantrel...\tF1"},
        {IDM_SEARCH_ADDRESSES, "&Search addresses..."},
        {IDM_COPY, "&Copy\tCtrl+C"},
        {IDM_COPY_ALL, "Copy &all"},
        {IDM_EXPORT_LIST, "&Export list..."},
        {IDM_OPEN_WEB_PAGE, "&Open web page"},
        {IDM_COMPARE_LIST, "Co&mpare with list..."},
        {IDM_STOP_COMPARING, "S&top comparing"}};
    if (StoreAvailable()) {
        // The store's entries beside the comparison with a file.
        expected.insert(expected.end() - 1, {{IDM_COMPARE_LAST_SCAN, "Compare with &last scan"},
                                             {IDM_DEVICE_HISTORY, "Device &history..."}});
    }
    for (std::size_t opening = 0; opening < openings.size(); ++opening) {
        const std::vector<MenuEntryState>& entries = openings[opening].entries;
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].second + ", opening " + std::to_string(opening));
            EXPECT_EQ(entries[i].id, expected[i].first);
            EXPECT_EQ(entries[i].text, expected[i].second);
            // Empty list: About, Search addresses and Compare; then a selected row: all but Stop
            // comparing, which waits for a comparison.
            const unsigned id = expected[i].first;
            const bool needsRows = id == IDM_COPY || id == IDM_COPY_ALL || id == IDM_EXPORT_LIST ||
                                   id == IDM_OPEN_WEB_PAGE || id == IDM_DEVICE_HISTORY;
            const bool needsComparison = expected[i].first == IDM_STOP_COMPARING;
            EXPECT_EQ(entries[i].enabled, !needsComparison && (opening > 0 || !needsRows));
        }
    }
    const std::string headings = "Name\tType\tLocal interface\tDevice MAC\tDevice IP\tNote\n";
    const std::string camera =
        "Camera\tVT-CAM200\t192.168.71.1\t02:56:54:47:01:0A\t192.168.71.10\t\n";
    const std::string switchRow =
        "Switch\tVT-CAM200\t192.168.71.1\t02:56:54:47:01:0B\t192.168.71.11\t\n";
    EXPECT_EQ(openings[2].clipboard, headings + switchRow);           // after Copy
    EXPECT_EQ(openings[3].clipboard, headings + camera + switchRow);  // after Copy all
    std::ifstream exported(exportPath, std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(exported)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(csv.rfind("Name", 0), 0u) << csv;
    EXPECT_NE(csv.find("02:56:54:47:01:0A"), std::string::npos) << csv;
    EXPECT_NE(csv.find("02:56:54:47:01:0B"), std::string::npos) << csv;
    exported.close();
    std::remove(exportPath.c_str());
    EXPECT_EQ(urls, std::vector<std::string>{"http://192.168.71.11/"});
    EXPECT_TRUE(searchShown);
    EXPECT_TRUE(shown.empty());
}

// ---- What the list tells beyond the rows -------------------------------------------------------

/// The computer's address table as the window reads it.
void UseLocalAddresses(std::vector<LocalAddressRow> rows) {
    SetLocalAddressTableForTesting([rows](std::vector<LocalAddressRow>* out) {
        *out = rows;
        return 0;
    });
}

/// Loopback alone: a Scan pressed finds nothing to scan on and only empties the list.
LocalAddressRow Loopback() {
    return {inet_addr("127.0.0.1"), inet_addr("255.0.0.0"), 1, "lo", true};
}

/// Records as a scan's workers send them, then the fill its end posts.
void ListAsAScanDoes(CDialog& window, const std::vector<DeviceRecord>& records) {
    const WindowHandle handle = dynamic_cast<CKevrinDlg&>(window).Handle();
    for (const DeviceRecord& r : records) {
        EXPECT_EQ(SendCopyData(handle, WM_DEVICE_RECORD, &r, sizeof(r)), 1);
    }
    SendMessageA(window.GetSafeHwnd(), WM_FILL_DEVICE_LIST, 0, 0);
}

/// The first row whose cell in `column` reads `text`; -1 when none does.
int RowOf(HWND list, int column, const std::string& text) {
    const std::vector<std::string> cells = Column(list, column);
    const auto found = std::find(cells.begin(), cells.end(), text);
    return found == cells.end() ? -1 : static_cast<int>(found - cells.begin());
}

/// Selects exactly these rows, as clicks with Ctrl held would.
void SelectRows(HWND list, const std::vector<int>& rows) {
    LVITEMA none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    for (const int row : rows) SelectRow(list, row);
}

/// Whether the list draws the row greyed: its answer to the custom draw Windows asks of it.
bool DrawnGreyed(HWND dialog, HWND list, int row) {
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.hwndFrom = list;
    draw.nmcd.hdr.idFrom = IDC_LIST_DEVICES;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    draw.clrText = CLR_DEFAULT;
    SendMessageA(dialog, WM_NOTIFY, IDC_LIST_DEVICES, reinterpret_cast<LPARAM>(&draw));
    return draw.clrText == GetSysColor(COLOR_GRAYTEXT);
}

// What a scan saw, in the Note column: two devices on one address, one device answering from two
// addresses, one outside the subnet of the interface it answered on (the subnet from the
// computer's address table); a device with nothing to tell has no note.
TEST_F(Win32Windows, NotesTellSharedAddressesSecondAnswersAndDevicesOutsideTheSubnet) {
    UseLocalAddresses({{inet_addr("192.168.71.1"), inet_addr("255.255.255.0"), 1, "eth0", true}});
    CKevrinDlg window;
    std::vector<std::string> notes;
    Drive([&](CDialog& d) {
        ListAsAScanDoes(
            d, {Record(0x01, "192.168.71.10", "door"), Record(0x02, "192.168.71.10", "hall"),
                Record(0x03, "192.168.71.20", "yard"), Record(0x03, "192.168.71.21", "yard"),
                Record(0x04, "10.200.0.50", "fresh"), Record(0x05, "192.168.71.30", "roof")});
        notes = Column(d.GetDlgItem(IDC_LIST_DEVICES), DeviceList::NOTE_COLUMN);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "IP also used by 02:56:54:47:01:02", "IP also used by 02:56:54:47:01:01",
                         "also answered as 192.168.71.21",
                         "outside 192.168.71.0/24: reachable by MAC only; Set IP to fix", ""}));
}

// ---- A window made larger ---------------------------------------------------------------------

RECT PlaceIn(HWND dialog, HWND control) {
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

/// What the tooltip shows for a cell: the window's answer with the cursor over the cell's text.
std::string TipAt(HWND dialog, HWND list, int row, int column) {
    RECT cell{};
    cell.top = column;
    cell.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
    POINT at{cell.left + 6, (cell.top + cell.bottom) / 2};
    ClientToScreen(list, &at);
    SetCursorPos(at.x, at.y);
    NMTTDISPINFOW tip{};
    tip.hdr.idFrom = reinterpret_cast<UINT_PTR>(list);
    tip.hdr.code = TTN_GETDISPINFOW;
    SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    if (tip.lpszText == nullptr) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, tip.lpszText, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, tip.lpszText, -1, text.data(), length, nullptr, nullptr);
    return text;
}

bool HasScrollBar(HWND list, LONG_PTR bar) {
    return (GetWindowLongPtrA(list, GWL_STYLE) & bar) != 0;
}

int Width(const RECT& r) { return r.right - r.left; }

// Maximised, the list takes the room and its Note column the width: a long note cut at the
// window's first size, with its whole text in a tooltip, shows whole; the buttons keep to the
// right, Quit and the status line to the bottom; the scroll bar for many rows never brings a
// horizontal one. Restored, the window is as it opened, and it can't be made smaller.
TEST_F(Win32Windows, MadeLargerTheListTakesTheRoomAndALongNoteShowsWhole) {
    UseLocalAddresses({{inet_addr("192.168.71.1"), inet_addr("255.255.255.0"), 1, "eth0", true}});
    const std::string outside = "outside 192.168.71.0/24: reachable by MAC only; Set IP to fix";
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        const HWND hwnd = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        std::vector<DeviceRecord> records = {Record(0x01, "10.200.0.50", "fresh")};
        // Enough rows for a vertical scroll bar.
        for (std::uint8_t i = 2; i < 40; ++i) {
            const std::string address = "192.168.71." + std::to_string(100 + i);
            records.push_back(Record(i, address.c_str(), ("dev-" + std::to_string(i)).c_str()));
        }
        ListAsAScanDoes(d, records);
        const int row = RowOf(list, 0, "fresh");
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(list, row, DeviceList::NOTE_COLUMN), outside);
        EXPECT_TRUE(HasScrollBar(list, WS_VSCROLL));
        EXPECT_FALSE(HasScrollBar(list, WS_HSCROLL));
        EXPECT_EQ(TipAt(hwnd, list, row, DeviceList::NOTE_COLUMN), outside);
        EXPECT_EQ(TipAt(hwnd, list, row, 0), "");  // "fresh" shows whole: no tip
        EXPECT_EQ(TipAt(hwnd, list, row, 3), "");  // nor does the MAC

        RECT openedWindow{};
        GetWindowRect(hwnd, &openedWindow);
        MINMAXINFO limits{};
        SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        EXPECT_EQ(limits.ptMinTrackSize.x, Width(openedWindow));
        EXPECT_EQ(limits.ptMinTrackSize.y, openedWindow.bottom - openedWindow.top);
        RECT openedClient{};
        GetClientRect(hwnd, &openedClient);
        const RECT listBefore = PlaceIn(hwnd, list);
        const RECT quitBefore = PlaceIn(hwnd, d.GetDlgItem(IDC_QUIT));
        const RECT scanBefore = PlaceIn(hwnd, d.GetDlgItem(IDC_SCAN));
        const RECT filterBefore = PlaceIn(hwnd, d.GetDlgItem(IDC_FILTER));
        const RECT statusBefore = PlaceIn(hwnd, d.GetDlgItem(IDC_STATUS));
        const LRESULT noteBefore = SendMessageA(list, LVM_GETCOLUMNWIDTH, 5, 0);

        // The title bar's maximise button.
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        EXPECT_TRUE(IsZoomed(hwnd));
        RECT client{};
        GetClientRect(hwnd, &client);
        const int dx = client.right - openedClient.right;
        const int dy = client.bottom - openedClient.bottom;
        ASSERT_GT(dx, 300);
        ASSERT_GT(dy, 300);
        const RECT listAfter = PlaceIn(hwnd, list);
        EXPECT_EQ(listAfter.left, listBefore.left);
        EXPECT_EQ(listAfter.right, listBefore.right + dx);
        EXPECT_EQ(listAfter.bottom, listBefore.bottom + dy);
        const RECT quitAfter = PlaceIn(hwnd, d.GetDlgItem(IDC_QUIT));
        EXPECT_EQ(quitAfter.left, quitBefore.left + dx);
        EXPECT_EQ(quitAfter.top, quitBefore.top + dy);
        const RECT scanAfter = PlaceIn(hwnd, d.GetDlgItem(IDC_SCAN));
        EXPECT_EQ(scanAfter.left, scanBefore.left + dx);
        EXPECT_EQ(scanAfter.top, scanBefore.top);
        const RECT filterAfter = PlaceIn(hwnd, d.GetDlgItem(IDC_FILTER));
        EXPECT_EQ(filterAfter.top, filterBefore.top + dy);
        EXPECT_EQ(Width(filterAfter), Width(filterBefore) + dx);
        const RECT statusAfter = PlaceIn(hwnd, d.GetDlgItem(IDC_STATUS));
        EXPECT_EQ(statusAfter.top, statusBefore.top + dy);
        EXPECT_EQ(Width(statusAfter), Width(statusBefore) + dx);
        // The rows fit now: the vertical scroll bar's width is the note's too.
        EXPECT_GE(SendMessageA(list, LVM_GETCOLUMNWIDTH, 5, 0), noteBefore + dx);
        EXPECT_EQ(TipAt(hwnd, list, row, DeviceList::NOTE_COLUMN), "");
        EXPECT_FALSE(HasScrollBar(list, WS_HSCROLL));

        SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, openedClient.right);
        EXPECT_EQ(client.bottom, openedClient.bottom);
        EXPECT_EQ(PlaceIn(hwnd, d.GetDlgItem(IDC_QUIT)).left, quitBefore.left);
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 5, 0), noteBefore);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
}

// What the maximised window showed in its loop, and how often it was asked.
bool g_zoomed = false;
int g_waits = 0;
RECT g_restored{};

// The size the window was given and the widths the user dragged are there at the next opening;
// the MAC column dragged narrower than its text springs back, in both.
TEST_F(Win32Windows, SizeAndColumnWidthsAreRememberedAndTheMacColumnNeverCutsItsText) {
    const auto widths = [](HWND list) {
        std::vector<LRESULT> all;
        for (int column = 0; column < 6; ++column) {
            all.push_back(SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0));
        }
        return all;
    };
    SIZE given{};
    std::vector<LRESULT> dragged;
    LRESULT macLeast = 0;
    {
        CKevrinDlg window;
        Drive([&](CDialog& d) {
            const HWND hwnd = d.GetSafeHwnd();
            const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
            RECT opened{};
            GetWindowRect(hwnd, &opened);
            given = {Width(opened) + 160, opened.bottom - opened.top + 90};
            SetWindowPos(hwnd, nullptr, 0, 0, given.cx, given.cy, SWP_NOMOVE | SWP_NOZORDER);
            macLeast = SendMessageA(list, LVM_GETCOLUMNWIDTH, 3, 0);
            // As a drag of the headings' dividers would leave them.
            SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(150, 0));
            SendMessageA(list, LVM_SETCOLUMNWIDTH, 3, MAKELPARAM(20, 0));
            dragged = widths(list);
            Click(d, IDC_QUIT);
        });
        EXPECT_EQ(window.DoModal(), IDOK);
    }
    ASSERT_EQ(dragged.size(), 6u);
    EXPECT_EQ(dragged[0], 150);
    EXPECT_EQ(dragged[3], macLeast);
    CKevrinDlg again;
    Drive([&](CDialog& d) {
        RECT now{};
        GetWindowRect(d.GetSafeHwnd(), &now);
        EXPECT_EQ(Width(now), given.cx);
        EXPECT_EQ(now.bottom - now.top, given.cy);
        EXPECT_EQ(widths(d.GetDlgItem(IDC_LIST_DEVICES)), dragged);
        SendMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        Click(d, IDC_QUIT);
    });
    EXPECT_EQ(again.DoModal(), IDOK);
    // Closed maximised, it opens so, and restored it has the size it had before.
    CKevrinDlg maximised;
    Drive([&](CDialog& d) {
        // Shown after its initialisation, and maximised as by the title bar's button: under
        // Wine the state is the display's answer, which comes in the window's loop a while later.
        g_waits = 0;
        SetTimer(d.GetSafeHwnd(), 1, 50, [](HWND hwnd, UINT, UINT_PTR timer, DWORD) {
            g_zoomed = IsZoomed(hwnd) != FALSE && IsWindowVisible(hwnd) != FALSE;
            if (!g_zoomed && ++g_waits < 200) return;
            KillTimer(hwnd, timer);
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
            GetWindowRect(hwnd, &g_restored);
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
        });
    });
    g_zoomed = false;
    EXPECT_EQ(maximised.DoModal(), IDOK);
    EXPECT_TRUE(g_zoomed);
    EXPECT_EQ(Width(g_restored), given.cx);
    EXPECT_EQ(g_restored.bottom - g_restored.top, given.cy);
}

// Every dialog carries the program's icon, and so does their class, which message boxes and the
// file dialogs share: no window of the program shows the system's.
TEST_F(Win32Windows, EveryDialogCarriesTheProgramsIcon) {
    CDlgReboot dialog;
    Drive([&](CDialog& d) {
        const HWND hwnd = d.GetSafeHwnd();
        EXPECT_NE(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
        EXPECT_EQ(ClassOf(hwnd), "#32770");
        EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HICON), SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0));
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

/// Each row as "greyed " where it is drawn so, then its name, address and note.
std::vector<std::string> Marks(HWND dialog, HWND list) {
    std::vector<std::string> marks;
    const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        marks.push_back((DrawnGreyed(dialog, list, row) ? "greyed " : "") + Cell(list, row, 0) +
                        " " + Cell(list, row, 4) + ": " + Cell(list, row, DeviceList::NOTE_COLUMN));
    }
    return marks;
}

/// A right click on the list, the menu hook answering with `id` through `*choice`.
void ChooseFromListMenu(HWND dialog, HWND list, unsigned* choice, unsigned id) {
    *choice = id;
    SendMessageA(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(40, 40));
}

bool EntryEnabled(const std::vector<MenuEntryState>& entries, unsigned id) {
    for (const MenuEntryState& entry : entries) {
        if (entry.id == id) return entry.enabled;
    }
    ADD_FAILURE() << "no menu entry " << id;
    return false;
}

class Win32Comparison : public Win32Windows, public testing::WithParamInterface<const char*> {};

// The list exported, then a later visit: one device the same, one moved and renamed, one gone and
// one new. The marks stay through a re-scan until comparing stops, and a greyed row is nothing the
// commands act on.
TEST_P(Win32Comparison, WithAnEarlierExportMarksNewChangedAndMissingUntilItStops) {
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof(folder), folder);
    const std::string exported = std::string(folder) + GetParam();
    std::remove(exported.c_str());
    UseLocalAddresses({Loopback()});
    const auto toExported = [&](const std::string&, std::string* path) {
        *path = exported;
        return true;
    };
    SetFileSaveDialogHookForTesting(toExported);
    SetFileOpenDialogHookForTesting(toExported);
    std::vector<std::vector<MenuEntryState>> openings;
    unsigned choice = 0;
    CDialog::SetContextMenuHookForTesting([&](const std::vector<MenuEntryState>& entries) {
        openings.push_back(entries);
        return choice;
    });
    std::vector<std::string> compared, comparedAfterVisit, stopped, stoppedAfterVisit;
    std::string rebootMac = "(no Reboot dialog)";
    int selectedWithGreyed = -1;
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        if (dynamic_cast<CDlgReboot*>(&d) != nullptr) {
            rebootMac = Text(d, IDC_REBOOT_REMOTE_MAC);
            d.EndDialog(IDCANCEL);
            return;
        }
        const HWND hwnd = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        const auto choose = [&](unsigned id) { ChooseFromListMenu(hwnd, list, &choice, id); };
        ListAsAScanDoes(
            d, {Record(0x10, "192.168.71.10", "Alpha"), Record(0x11, "192.168.71.11", "Bravo"),
                Record(0x12, "192.168.71.12", "Charlie")});
        choose(IDM_EXPORT_LIST);
        const auto visit = [&] {
            Click(d, IDC_SCAN);
            ListAsAScanDoes(d, {Record(0x10, "192.168.71.10", "Alpha"),
                                Record(0x11, "192.168.71.61", "Bravo-2"),
                                Record(0x13, "192.168.71.13", "Delta")});
        };
        visit();
        choose(IDM_COMPARE_LIST);
        compared = Marks(hwnd, list);
        visit();
        comparedAfterVisit = Marks(hwnd, list);
        // Alpha and the greyed Charlie selected: Reboot sees one device and opens its dialog.
        SelectRows(list, {RowOf(list, 0, "Alpha"), RowOf(list, 0, "Charlie")});
        selectedWithGreyed = static_cast<int>(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
        Click(d, IDC_REBOOT);
        choose(IDM_STOP_COMPARING);
        stopped = Marks(hwnd, list);
        visit();
        stoppedAfterVisit = Marks(hwnd, list);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    std::remove(exported.c_str());
    EXPECT_TRUE(shown.empty()) << shown[0].text;
    const std::vector<std::string> expected = {
        "Alpha 192.168.71.10: ", "Bravo-2 192.168.71.61: was 192.168.71.11; name was Bravo",
        "Delta 192.168.71.13: new", "greyed Charlie 192.168.71.12: missing"};
    EXPECT_EQ(compared, expected);
    EXPECT_EQ(comparedAfterVisit, expected);
    EXPECT_EQ(selectedWithGreyed, 1) << "the greyed row stayed selected";
    EXPECT_EQ(rebootMac, "02:56:54:47:01:10");
    const std::vector<std::string> plain = {
        "Alpha 192.168.71.10: ", "Bravo-2 192.168.71.61: ", "Delta 192.168.71.13: "};
    EXPECT_EQ(stopped, plain);
    EXPECT_EQ(stoppedAfterVisit, plain);
    // Stop comparing is offered only while a comparison runs.
    ASSERT_EQ(openings.size(), 3u);
    EXPECT_FALSE(EntryEnabled(openings[1], IDM_STOP_COMPARING));
    EXPECT_TRUE(EntryEnabled(openings[2], IDM_STOP_COMPARING));
}

INSTANTIATE_TEST_SUITE_P(Exports, Win32Comparison,
                         testing::Values("vantrel-earlier.csv", "vantrel-earlier.json"));

// ---- The devices picked ------------------------------------------------------------------------

/// A click of the mouse's left button at a point of the window, as the pointer gives it; with
/// Ctrl held when `withCtrl`.
void ClickAt(HWND window, POINT at, bool withCtrl = false) {
    ClientToScreen(window, &at);
    SetCursorPos(at.x, at.y);
    std::vector<INPUT> input;
    const auto key = [&input](DWORD flags) {
        INPUT ctrl{};
        ctrl.type = INPUT_KEYBOARD;
        ctrl.ki.wVk = VK_CONTROL;
        ctrl.ki.dwFlags = flags;
        input.push_back(ctrl);
    };
    if (withCtrl) key(0);
    for (const DWORD button : {DWORD{MOUSEEVENTF_LEFTDOWN}, DWORD{MOUSEEVENTF_LEFTUP}}) {
        INPUT mouse{};
        mouse.type = INPUT_MOUSE;
        mouse.mi.dwFlags = button;
        input.push_back(mouse);
    }
    if (withCtrl) key(KEYEVENTF_KEYUP);
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

/// A click on the row's name, with Ctrl for every row but the first picked.
void ClickRow(HWND list, int row, bool withCtrl) {
    RECT label{};
    label.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label));
    ClickAt(list, {label.left + 8, (label.top + label.bottom) / 2}, withCtrl);
}

void ClickHeadingWithTheMouse(HWND list, int column) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    RECT item{};
    SendMessageA(header, HDM_GETITEMRECT, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
    ClickAt(header, Middle(item));
}

/// The names of the selected rows, in the order shown.
std::vector<std::string> SelectedNames(HWND list) {
    std::vector<std::string> names;
    for (int row = -1;;) {
        row = static_cast<int>(
            SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
        if (row < 0) break;
        names.push_back(Cell(list, row, 0));
    }
    return names;
}

DeviceRecord LabRecord(std::uint8_t macLast, const char* local, const char* device,
                       const char* name, const char* type) {
    DeviceRecord r = Record(macLast, device, name);
    r.localAddress = inet_addr(local);
    std::memset(r.type, 0, sizeof(r.type));
    std::strncpy(r.type, type, sizeof(r.type) - 1);
    return r;
}

class Win32Selection : public Win32Windows,
                       public testing::WithParamInterface<std::vector<std::string>> {};

// One row picked by a click, or two by a click and a Ctrl+click, stay picked through a sort by
// each heading, a filter typed that shows them and its Escape, and a comparison that adds a
// greyed row; then Reboot opens for exactly them (its dialog's MAC for one, the confirmation's
// list for two; nothing is sent).
TEST_P(Win32Selection, PickedRowsStayWithTheirDevicesAndRebootTakesExactlyThem) {
    const std::vector<std::string> picked = GetParam();
    UseLocalAddresses({Loopback()});
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof(folder), folder);
    const std::string earlier = std::string(folder) + "vantrel-picked-earlier.csv";
    std::remove(earlier.c_str());
    const auto toEarlier = [&](const std::string&, std::string* path) {
        *path = earlier;
        return true;
    };
    SetFileSaveDialogHookForTesting(toEarlier);
    SetFileOpenDialogHookForTesting(toEarlier);
    static unsigned choice = 0;
    CDialog::SetContextMenuHookForTesting(
        [](const std::vector<MenuEntryState>&) { return std::exchange(choice, 0u); });
    std::vector<std::string> confirmed;
    SetConfirmBoxHookForTesting([&](const std::string& text, const std::string&) {
        confirmed.push_back(text);
        return false;
    });
    // Their orders differ by every heading: by name, type, interface, MAC, address, arrival.
    const std::vector<DeviceRecord> devices = {
        LabRecord(0x40, "192.168.71.1", "10.200.0.50", "Factory Default", "VT-IO4"),
        LabRecord(0x30, "192.168.71.1", "192.168.71.10", "Lab Camera 1", "VT-CAM200"),
        LabRecord(0x05, "10.71.2.1", "10.71.2.11", "Twin Sensor", "VT-IO4"),
        LabRecord(0x10, "10.71.2.1", "10.71.2.10", "Lab Gateway", "VT-GW1"),
        LabRecord(0x20, "192.168.71.1", "192.168.71.11", "Lab Switch", "VT-SW8")};
    std::vector<std::string> rebootMacs;
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;  // after what, selected
    const auto record = [&seen](const char* after) {
        return LabStep{after, [&seen, after](CKevrinDlg& w) {
                           seen.emplace_back(after, SelectedNames(w.GetDlgItem(IDC_LIST_DEVICES)));
                           return true;
                       }};
    };
    std::vector<LabStep> steps = {
        {"the rows, an earlier list with one more exported",
         [&](CKevrinDlg& w) {
             std::vector<DeviceRecord> before = devices;
             before.push_back(LabRecord(0x50, "10.71.2.1", "10.71.2.12", "Old Meter", "VT-PM3"));
             ListAsAScanDoes(w, before);
             ChooseFromListMenu(w.GetSafeHwnd(), w.GetDlgItem(IDC_LIST_DEVICES), &choice,
                                IDM_EXPORT_LIST);
             // Loopback alone: the scan only empties the list.
             Click(w, IDC_SCAN);
             return true;
         }},
        {"the scan's end", [](CKevrinDlg& w) { return Enabled(w, IDC_SCAN); }},
        {"the picks by clicks",
         [&](CKevrinDlg& w) {
             ListAsAScanDoes(w, devices);
             SetForegroundWindow(w.GetSafeHwnd());
             const HWND list = w.GetDlgItem(IDC_LIST_DEVICES);
             for (std::size_t i = 0; i < picked.size(); ++i) {
                 ClickRow(list, RowOf(list, 0, picked[i]), i > 0);
             }
             return true;
         }},
        record("picking")};
    static const char* const AFTER_SORT[] = {
        "sort by Name",       "sort by Type",      "sort by Local interface",
        "sort by Device MAC", "sort by Device IP", "sort by Note"};
    for (int column = 0; column < 6; ++column) {
        steps.push_back({"a heading's click", [column](CKevrinDlg& w) {
                             ClickHeadingWithTheMouse(w.GetDlgItem(IDC_LIST_DEVICES), column);
                             return true;
                         }});
        steps.push_back(record(AFTER_SORT[column]));
    }
    steps.push_back({"the filter typed", [](CKevrinDlg& w) {
                         RECT field{};
                         GetClientRect(w.GetDlgItem(IDC_FILTER), &field);
                         ClickAt(w.GetDlgItem(IDC_FILTER), Middle(field));
                         TypeKeys("lab");
                         return true;
                     }});
    steps.push_back(record("the filter"));
    steps.push_back({"Escape in the filter", [](CKevrinDlg&) {
                         TypeKeys("\x1b");
                         return true;
                     }});
    steps.push_back(record("clearing the filter"));
    steps.push_back({"the comparison", [](CKevrinDlg& w) {
                         ChooseFromListMenu(w.GetSafeHwnd(), w.GetDlgItem(IDC_LIST_DEVICES),
                                            &choice, IDM_COMPARE_LIST);
                         return true;
                     }});
    steps.push_back(record("the comparison"));
    steps.push_back({"Reboot", [](CKevrinDlg& w) {
                         Click(w, IDC_REBOOT);
                         return true;
                     }});
    RunInWindow(std::move(steps), 20, [&](CDialog& d) {
        if (dynamic_cast<CDlgReboot*>(&d) != nullptr) {
            rebootMacs.push_back(Text(d, IDC_REBOOT_REMOTE_MAC));
            d.EndDialog(IDCANCEL);
        }
    });
    std::remove(earlier.c_str());

    ASSERT_EQ(seen.size(), 10u);
    for (const auto& [after, names] : seen) {
        SCOPED_TRACE(after);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, picked);
    }
    EXPECT_TRUE(shown.empty()) << shown[0].text;
    if (picked.size() == 1) {
        EXPECT_TRUE(confirmed.empty());
        EXPECT_EQ(rebootMacs, std::vector<std::string>{"02:56:54:47:01:30"});
    } else {
        EXPECT_TRUE(rebootMacs.empty());
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_TRUE(confirmed[0].starts_with("Reboot these 2 devices?")) << confirmed[0];
        for (const DeviceRecord& device : devices) {
            const bool isPicked =
                std::find(picked.begin(), picked.end(), device.name) != picked.end();
            EXPECT_EQ(confirmed[0].find(device.name) != std::string::npos, isPicked) << device.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OneOrTwo, Win32Selection,
                         testing::Values(std::vector<std::string>{"Lab Camera 1"},
                                         std::vector<std::string>{"Lab Camera 1", "Lab Gateway"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& param) {
                             return param.param.size() == 1 ? "OneRow" : "TwoRows";
                         });

/// Runs the window's messages until `done` or `millis` have passed: the store answers from a
/// thread of its own.
bool PumpUntil(const std::function<bool()>& done, int millis) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!done() && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    return done();
}

// The store's two entries over a store that remembers an earlier scan of these networks, the
// camera at another address then: the comparison marks it changed and the switch new, and the
// camera's history opens in its dialog with the scan's sighting.
TEST_F(Win32Windows, StoreEntriesCompareWithTheLastScanAndShowADevicesHistory) {
    if (!StoreAvailable()) GTEST_SKIP() << "no store in this build";
    char tempFolder[MAX_PATH] = {};
    GetTempPathA(sizeof(tempFolder), tempFolder);
    const std::string storePath = std::string(tempFolder) + "vantrel-store-entries.db";
    for (const char* end : {"", "-wal", "-shm"}) std::remove((storePath + end).c_str());
    _putenv_s("VANTREL_STORE", storePath.c_str());
    {
        std::string problem;
        std::unique_ptr<Store> store = OpenStore(storePath, &problem);
        ASSERT_TRUE(store) << problem;
        ScanRecord scan;
        scan.startedMs = NowMs() - 60000;
        scan.endedMs = scan.startedMs + 10000;
        scan.program = "vantrel";
        scan.interfaces = ScanInterfaceTexts();
        scan.seconds = 10;
        const std::vector<SeenDevice> seen = {{"02:56:54:47:01:0A", "02:56:54:47:01:0A",
                                               "192.168.71.99", "Camera", "VT-CAM200",
                                               "192.168.71.1"}};
        ASSERT_TRUE(store->RecordScan(scan, seen, &problem)) << problem;
    }
    unsigned choice = 0;
    std::vector<std::vector<MenuEntryState>> openings;
    CDialog::SetContextMenuHookForTesting([&](const std::vector<MenuEntryState>& entries) {
        openings.push_back(entries);
        return choice;
    });
    std::vector<std::string> marks, historyRows;
    std::string heading = "(no history dialog)";
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        if (dynamic_cast<CDlgDeviceHistory*>(&d) != nullptr) {
            heading = Text(d, IDC_HISTORY_DEVICE);
            const HWND rows = d.GetDlgItem(IDC_HISTORY_LIST);
            const int count = static_cast<int>(SendMessageA(rows, LVM_GETITEMCOUNT, 0, 0));
            for (int row = 0; row < count; ++row) {
                historyRows.push_back(Cell(rows, row, 1) + " | " + Cell(rows, row, 2));
            }
            d.EndDialog(IDCANCEL);
            return;
        }
        const HWND hwnd = d.GetSafeHwnd();
        const HWND list = d.GetDlgItem(IDC_LIST_DEVICES);
        const auto choose = [&](unsigned id) { ChooseFromListMenu(hwnd, list, &choice, id); };
        ListAsAScanDoes(
            d, {Record(0x0A, "192.168.71.10", "Camera"), Record(0x0B, "192.168.71.11", "Switch")});
        choose(IDM_COMPARE_LAST_SCAN);
        PumpUntil([&] { return Cell(list, RowOf(list, 0, "Switch"), 5) == "new"; }, 5000);
        marks = Marks(hwnd, list);
        SelectRows(list, {RowOf(list, 0, "Camera")});
        choose(IDM_DEVICE_HISTORY);
        PumpUntil([&] { return !historyRows.empty(); }, 5000);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    _putenv_s("VANTREL_STORE", "");
    EXPECT_TRUE(shown.empty()) << shown[0].text;
    EXPECT_EQ(marks, (std::vector<std::string>{"Camera 192.168.71.10: was 192.168.71.99",
                                               "Switch 192.168.71.11: new"}));
    EXPECT_EQ(heading, "History of Camera (02:56:54:47:01:0A):");
    EXPECT_EQ(historyRows, (std::vector<std::string>{
                               "first seen | 192.168.71.99 Camera (VT-CAM200) on 192.168.71.1",
                               "last seen | 192.168.71.99 Camera (VT-CAM200) on 192.168.71.1"}));
    ASSERT_GE(openings.size(), 2u);
    EXPECT_TRUE(EntryEnabled(openings[0], IDM_COMPARE_LAST_SCAN));
    EXPECT_TRUE(EntryEnabled(openings[1], IDM_DEVICE_HISTORY));
    for (const char* end : {"", "-wal", "-shm"}) std::remove((storePath + end).c_str());
}

/// The preview's rows, one "device | current | new" line each.
std::vector<std::string> PreviewRows(CDialog& d) {
    const HWND list = d.GetDlgItem(IDC_SEQ_PREVIEW_LIST);
    std::vector<std::string> rows;
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        rows.push_back(Cell(list, row, 0) + " | " + Cell(list, row, 1) + " | " +
                       Cell(list, row, 2));
    }
    return rows;
}

struct SequenceCase {
    const char* name;
    DWORD firstHost;
    const char* step;
    bool dhcp;
    std::vector<std::string> newAddresses;  // as the preview shows them
    std::string refusal;                    // empty: the plan is good
    std::size_t jobs;                       // the plan's, left for the window
};

class Win32Sequence : public Win32Windows, public testing::WithParamInterface<SequenceCase> {};

// The preview shows the plan of the fields before anything is sent, or names the row a refusal
// is about; a refused plan leaves no jobs for the window.
TEST_P(Win32Sequence, PreviewShowsThePlanOrTheRowItRefuses) {
    const SequenceCase& c = GetParam();
    CDlgSetIpSequence dialog;
    dialog.m_devices = {Record(0x10, "10.77.0.10", "Alpha"), Record(0x11, "10.77.0.11", "Bravo")};
    dialog.m_listed = dialog.m_devices;
    std::vector<std::string> newAddresses;
    Drive([&](CDialog& d) {
        SendMessageA(d.GetDlgItem(IDC_SEQ_FIRST_IP), IPM_SETADDRESS, 0, c.firstHost);
        SetText(d, IDC_SEQ_STEP, c.step);
        if (c.dhcp) CheckDlgButton(d.GetSafeHwnd(), IDC_SEQ_USE_DHCP, BST_CHECKED);
        Click(d, IDC_SEQ_PREVIEW);
        for (const std::string& row : PreviewRows(d)) {
            newAddresses.push_back(row.substr(row.rfind(" | ") + 3));
        }
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(newAddresses, c.newAddresses);
    std::vector<std::string> texts;
    for (const Shown& s : shown) texts.push_back(s.text);
    EXPECT_EQ(texts,
              c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
    EXPECT_EQ(dialog.m_jobs.size(), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Win32Sequence,
    testing::Values(
        SequenceCase{"Step10", 0x0A4D0064, "10", false, {"10.77.0.100", "10.77.0.110"}, "", 2},
        SequenceCase{"DhcpForAll", 0x0A4D0064, "1", true, {"DHCP", "DHCP"}, "", 2},
        SequenceCase{"PastTheSubnet",
                     0x0A4D00FE,
                     "2",
                     false,
                     {"10.77.0.254", "10.77.1.0"},
                     "row 2 (02:56:54:47:01:11): the sequence runs past 10.77.0.0/24",
                     0},
        SequenceCase{"Twice",
                     0x0A4D0064,
                     "0",
                     false,
                     {"10.77.0.100", "10.77.0.100"},
                     "row 2 (02:56:54:47:01:11): 10.77.0.100 is given to row 1 already",
                     0},
        // The preview follows the fields: a step that is no number leaves no plan to show or
        // to send, and Preview says why.
        SequenceCase{
            "StepNoNumber", 0x0A4D0064, "x", false, {}, "Please enter an unsigned integer.", 0}),
    [](const testing::TestParamInfo<SequenceCase>& sequence) {
        return std::string(sequence.param.name);
    });

// ---- The command dialogs -----------------------------------------------------------------------

TEST_F(Win32Windows, RebootDialogRefusesABadMacAndStaysUntilAGoodOne) {
    CDlgReboot dialog;
    Drive([&](CDialog& d) {
        EXPECT_TRUE(Enabled(d, IDC_REBOOT_ACROSS_ROUTER));  // no device given
        SetText(d, IDC_REBOOT_REMOTE_MAC, "02:56:54");
        Click(d, IDC_REBOOT_SEND);
        SetText(d, IDC_REBOOT_REMOTE_MAC, "FF:FF:FF:FF:FF:FF");
        Click(d, IDC_REBOOT_SEND);
        EXPECT_NE(d.GetSafeHwnd(), nullptr);
        SetText(d, IDC_REBOOT_REMOTE_MAC, "2:56:54:47:1:a");
        Click(d, IDC_REBOOT_SEND);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Invalid MAC address format.");
    EXPECT_EQ(shown[1].text, "A broadcast or multicast MAC address names no single device.");
    const std::uint8_t expected[6] = {0x02, 0x56, 0x54, 0x47, 0x01, 0x0A};
    EXPECT_EQ(std::memcmp(dialog.m_mac, expected, 6), 0);
    EXPECT_FALSE(dialog.m_acrossRouter);
}

TEST_F(Win32Windows, RebootAcrossTheRouterTakesTheAddressAndPortFields) {
    CDlgReboot dialog;
    Drive([&](CDialog& d) {
        // With the port refused, the fields still follow the box as shown, and Send stops.
        SetText(d, IDC_REBOOT_REMOTE_PORT, "");
        CheckDlgButton(d.GetSafeHwnd(), IDC_REBOOT_ACROSS_ROUTER, BST_CHECKED);
        Click(d, IDC_REBOOT_ACROSS_ROUTER);
        Click(d, IDC_REBOOT_SEND);
        EXPECT_NE(d.GetSafeHwnd(), nullptr);
        EXPECT_FALSE(Enabled(d, IDC_REBOOT_REMOTE_MAC));
        EXPECT_TRUE(Enabled(d, IDC_REBOOT_REMOTE_IP));
        EXPECT_TRUE(Enabled(d, IDC_REBOOT_REMOTE_PORT));
        SendMessageA(d.GetDlgItem(IDC_REBOOT_REMOTE_IP), IPM_SETADDRESS, 0, 0x0A47030A);
        SetText(d, IDC_REBOOT_REMOTE_PORT, "4711");
        Click(d, IDC_REBOOT_SEND);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Please enter an unsigned integer.");
    EXPECT_TRUE(dialog.m_acrossRouter);
    EXPECT_EQ(dialog.m_address, 0x0A47030Au);
    EXPECT_EQ(dialog.m_port, 4711);
}

TEST_F(Win32Windows, SetAddressDialogHandsBackTheNewSettings) {
    CDlgSetIPAddresses dialog;
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0xC8, 0x00, 0x32};
    std::memcpy(dialog.m_mac, mac, 6);
    dialog.m_address = 0x0AC80032;
    dialog.m_newAddress = 0x0AC80032;
    dialog.m_subnetMask = 0xFFFFFF00;
    Drive([&](CDialog& d) {
        EXPECT_EQ(Text(d, IDC_SETIP_REMOTE_MAC), "02:56:54:C8:00:32");
        EXPECT_EQ(IpField(d, IDC_SETIP_NEW_IP), 0x0AC80032u);
        EXPECT_EQ(IpField(d, IDC_SETIP_SUBNET), 0xFFFFFF00u);
        SendMessageA(d.GetDlgItem(IDC_SETIP_NEW_IP), IPM_SETADDRESS, 0, 0xC0A84732);
        SendMessageA(d.GetDlgItem(IDC_SETIP_GATEWAY), IPM_SETADDRESS, 0, 0xC0A847FE);
        CheckDlgButton(d.GetSafeHwnd(), IDC_SETIP_USE_DHCP, BST_CHECKED);
        Click(d, IDC_SETIP_USE_DHCP);
        Click(d, IDC_SETIP_SET);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_newAddress, 0xC0A84732u);
    EXPECT_EQ(dialog.m_subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(dialog.m_gateway, 0xC0A847FEu);
    EXPECT_TRUE(dialog.m_useDhcp);
    EXPECT_EQ(std::memcmp(dialog.m_mac, mac, 6), 0);
}

// What the Set IP dialog's fields hold after each typing, read as Set reads them.
struct TypedAddresses {
    HWND dialog = nullptr;
    std::vector<std::pair<int, std::string>> typing;  // the field, then the keys
    std::size_t next = 0;
    std::vector<std::uint32_t> read;
    bool blank = false;  // each field emptied before it is typed into
};
TypedAddresses g_typed;

void CALLBACK TypeIntoNextField(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    const HWND dialog = g_typed.dialog;
    if (g_typed.next > 0) {
        DWORD address = 0;
        SendMessageA(GetDlgItem(dialog, g_typed.typing[g_typed.next - 1].first), IPM_GETADDRESS, 0,
                     reinterpret_cast<LPARAM>(&address));
        g_typed.read.push_back(address);
    }
    if (g_typed.next == g_typed.typing.size()) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_SETIP_SET, BN_CLICKED), 0);
        return;
    }
    const auto& [field, keys] = g_typed.typing[g_typed.next++];
    if (g_typed.blank) SendMessageA(GetDlgItem(dialog, field), IPM_CLEARADDRESS, 0, 0);
    // As Tab or a click into the first box leaves it: its text selected.
    SetFocus(GetDlgItem(dialog, field));
    TypeKeys(keys);
    // The keys reach the field in the dialog's loop before any timer: a timer waits for the input
    // queue to be empty. Then what the field holds is read.
    SetTimer(nullptr, 0, 200, TypeIntoNextField);
}

class Win32AddressTyping : public Win32Windows, public testing::WithParamInterface<bool> {};

// Addresses typed the natural way, a dot after each number, over the fields as the dialog fills
// them for a listed device (its address and mask, gateway 0.0.0.0) and over empty ones: the
// common control moves on by itself after a third digit, and the dot typed then must not move on
// again, nor may the digits join what the next box held. A dotted address pasted into a box
// fills the four. The last of each field is what Set hands back.
TEST_P(Win32AddressTyping, SetAddressFieldsTakeAddressesTypedByKeys) {
    CDlgSetIPAddresses dialog;
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x47, 0x01, 0x0A};
    std::memcpy(dialog.m_mac, mac, 6);
    dialog.m_newAddress = 0xC0A8470A;  // 192.168.71.10
    dialog.m_subnetMask = 0xFFFFFF00;
    g_typed = {};
    g_typed.blank = GetParam();
    // Then a mask pasted whole into its first box, as copied from a line of text.
    CopyTextToClipboard(" 255.255.254.0\r\n");
    g_typed.typing = {{IDC_SETIP_NEW_IP, "192.168.71.40"},
                      {IDC_SETIP_SUBNET, "255.255.255.0"},
                      {IDC_SETIP_GATEWAY, "10.77.2.254"},
                      {IDC_SETIP_NEW_IP, "172.168.100.200"},
                      {IDC_SETIP_SUBNET, "\x16"}};
    Drive([&](CDialog& d) {
        g_typed.dialog = d.GetSafeHwnd();
        SetForegroundWindow(g_typed.dialog);
        SetTimer(nullptr, 0, 300, TypeIntoNextField);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(g_typed.read, (std::vector<std::uint32_t>{0xC0A84728u, 0xFFFFFF00u, 0x0A4D02FEu,
                                                        0xACA864C8u, 0xFFFFFE00u}));
    EXPECT_EQ(dialog.m_newAddress, 0xACA864C8u);  // 172.168.100.200
    EXPECT_EQ(dialog.m_subnetMask, 0xFFFFFE00u);  // 255.255.254.0
    EXPECT_EQ(dialog.m_gateway, 0x0A4D02FEu);     // 10.77.2.254
}

INSTANTIATE_TEST_SUITE_P(FilledOrEmpty, Win32AddressTyping, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "OverEmptyFields" : "OverTheDevicesSettings";
                         });

TEST_F(Win32Windows, UploadDialogTakesAnExistingFileFromTheBrowseDialog) {
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof(folder), folder);
    const std::string file = std::string(folder) + "vantrel-test-firmware.bin";
    std::ofstream(file, std::ios::binary) << "firmware";
    std::vector<std::string> asked;
    SetFileOpenDialogHookForTesting([&](const std::string& initialName, std::string* path) {
        asked.push_back(initialName);
        *path = file;
        return true;
    });
    CDlgUploadFirmware dialog;
    dialog.m_address = 0xC0A8470A;
    Drive([&](CDialog& d) {
        EXPECT_EQ(Text(d, IDC_UPLOAD_REMOTE_PORT), "69");
        EXPECT_EQ(IsDlgButtonChecked(d.GetSafeHwnd(), IDC_UPLOAD_SEND_REBOOT), BST_CHECKED);
        EXPECT_EQ(GetFocus(), d.GetDlgItem(IDC_UPLOAD_START));
        // A refused port stops the upload, whatever the other fields hold.
        SetText(d, IDC_UPLOAD_REMOTE_PORT, "");
        SetText(d, IDC_UPLOAD_FILE_NAME, "  no such file  ");
        Click(d, IDC_UPLOAD_START);
        SetText(d, IDC_UPLOAD_REMOTE_PORT, "69");
        Click(d, IDC_UPLOAD_START);
        // Browse never depends on the port.
        SetText(d, IDC_UPLOAD_REMOTE_PORT, "");
        Click(d, IDC_UPLOAD_BROWSE);
        EXPECT_EQ(Text(d, IDC_UPLOAD_FILE_NAME), file);
        EXPECT_EQ(Text(d, IDC_UPLOAD_REMOTE_PORT), "");
        SetText(d, IDC_UPLOAD_REMOTE_PORT, "69");
        Click(d, IDC_UPLOAD_START);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    std::remove(file.c_str());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Please enter an unsigned integer.");
    EXPECT_EQ(shown[1].text, "Please enter correct file name.");
    EXPECT_EQ(asked, std::vector<std::string>{"*.bin"});
    EXPECT_EQ(dialog.m_fileName, file);
    EXPECT_EQ(dialog.m_port, 69);
    EXPECT_EQ(dialog.m_sendReboot, 1);
    EXPECT_EQ(dialog.m_address, 0xC0A8470Au);
}

// ---- In the lab (run by tests/win32/wine_lab_test.sh, in a namespace) --------------------------

void PressKey(WORD key) {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

// The user's way: Tab from Quit over the list to Scan, Space to press it; then the list shows
// every device the scan found once its ten seconds are over.
TEST_F(Win32Windows, LabScanByKeyboardListsTheDevices) {
    if (std::getenv("VANTREL_WINE_LAB") == nullptr) GTEST_SKIP() << "only in the namespace lab";
    static std::vector<std::string> addresses;
    static std::string status;
    addresses.clear();
    CKevrinDlg window;
    Drive([&](CDialog& d) {
        SetForegroundWindow(d.GetSafeHwnd());
        SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            for (WORD key : {WORD{VK_TAB}, WORD{VK_TAB}, WORD{VK_SPACE}}) PressKey(key);
            // Then once a second until the rows are in, or 40 s.
            SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR pollTimer, DWORD) {
                static int ticks = 0;
                const HWND dialog = GetActiveWindow();
                status = WindowText(GetDlgItem(dialog, IDC_STATUS));
                const HWND list = GetDlgItem(dialog, IDC_LIST_DEVICES);
                const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
                if ((status == "Scan finished." && rows > 0) || ++ticks > 40) {
                    KillTimer(nullptr, pollTimer);
                    for (int row = 0; row < rows; ++row) addresses.push_back(Cell(list, row, 4));
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), 0);
                }
            });
        });
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_EQ(status, "Scan finished.");
    for (const char* device : {"10.200.0.50", "192.168.71.10", "192.168.71.11", "10.71.2.10"}) {
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), device), addresses.end()) << device;
    }
}

/// The lab's devices (tools/lab/*.json) as the lab script leaves them for the window's cases.
class Win32WindowLab : public Win32Windows {
  protected:
    void SetUp() override {
        Win32Windows::SetUp();
        if (std::getenv("VANTREL_WINE_LAB") == nullptr) GTEST_SKIP() << "only in the namespace lab";
        SetConfirmBoxHookForTesting([this](const std::string& text, const std::string&) {
            confirmations.push_back(text);
            return true;
        });
    }

    /// What the window showed at a job's end.
    struct JobEnd {
        std::string status;
        int progress = -1;
        std::map<std::string, std::string> notesByName;
    };

    /// Each listed device's note, by name.
    static std::map<std::string, std::string> NotesByName(CKevrinDlg& w) {
        const HWND list = w.GetDlgItem(IDC_LIST_DEVICES);
        const std::vector<std::string> names = Column(list, 0);
        const std::vector<std::string> notes = Column(list, DeviceList::NOTE_COLUMN);
        std::map<std::string, std::string> byName;
        for (std::size_t i = 0; i < names.size(); ++i) byName[names[i]] = notes[i];
        return byName;
    }

    static LabStep StatusStartsWith(const char* what, std::string start) {
        return {what, [start](CKevrinDlg& w) { return Text(w, IDC_STATUS).starts_with(start); }};
    }

    /// A job as a technician runs it: Scan, the rows sorted by name and the named devices'
    /// selected (so the job takes them in the names' order), the button pressed; then the status
    /// line waited for until it starts with `end`, and what the window shows kept in `*seen`.
    /// With `reorder`, the rows picked are sorted by every heading, filtered and the filter
    /// cleared, then sorted by name again, before the button.
    static std::vector<LabStep> JobOnSelected(std::vector<std::string> names, int button,
                                              const char* end, JobEnd* seen, bool reorder = false) {
        return {{"the scan's start",
                 [](CKevrinDlg& w) {
                     Click(w, IDC_SCAN);
                     return true;
                 }},
                // The fill is posted before the end shows: a timer comes after both.
                StatusStartsWith("the scan's end", "Scan finished."),
                {"the selection",
                 [names, button, reorder](CKevrinDlg& w) {
                     const HWND list = w.GetDlgItem(IDC_LIST_DEVICES);
                     ClickHeading(w.GetSafeHwnd(), list, 0);
                     std::vector<int> rows;
                     for (const std::string& name : names) {
                         rows.push_back(RowOf(list, 0, name));
                         EXPECT_GE(rows.back(), 0) << name << " is not listed";
                     }
                     SelectRows(list, rows);
                     if (reorder) {
                         for (int column = 1; column < 6; ++column) {
                             ClickHeading(w.GetSafeHwnd(), list, column);
                         }
                         // Every device's type starts so: the filter hides none of them.
                         SetText(w, IDC_FILTER, "vt-");
                         SetText(w, IDC_FILTER, "");
                         ClickHeading(w.GetSafeHwnd(), list, 0);
                     }
                     Click(w, button);
                     return true;
                 }},
                StatusStartsWith("the job's end", end),
                {"the job's results", [seen](CKevrinDlg& w) {
                     *seen = {Text(w, IDC_STATUS), w.ProgressBarPos(IDC_PROGRESS), NotesByName(w)};
                     return true;
                 }}};
    }

    std::vector<std::string> confirmations;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Three rows of two LANs selected, then the list sorted by every heading and filtered: one
// confirmation names the three, and only they reboot (the lab script reads the simulators'
// logs); each row's note says so.
TEST_F(Win32WindowLab, RebootGoesToExactlyTheSelectedDevices) {
    const std::vector<std::string> chosen = {"Factory Default", "Lab Gateway", "Lab Switch"};
    JobEnd seen;
    RunInWindow(JobOnSelected(chosen, IDC_REBOOT, "Rebooted ", &seen, true), 40);

    EXPECT_EQ(seen.status, "Rebooted 3 of 3 devices.");
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_TRUE(confirmations[0].starts_with("Reboot these 3 devices?")) << confirmations[0];
    for (const auto& [name, note] : seen.notesByName) {
        const bool isChosen = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
        EXPECT_EQ(confirmations[0].find(name) != std::string::npos, isChosen) << name;
        // After what the scan saw, if anything.
        EXPECT_EQ(EndsWith(note, "reboot sent"), isChosen) << name << ": " << note;
    }
    for (const std::string& name : chosen) EXPECT_EQ(seen.notesByName.count(name), 1u) << name;
}

// One file to two selected devices on two LANs at once, the lab script's file; the script checks
// that each simulator stored it byte-identical.
TEST_F(Win32WindowLab, OneFileUploadsToTheSelectedDevicesAtOnce) {
    const char* firmware = std::getenv("VANTREL_WINE_LAB_FIRMWARE");
    if (firmware == nullptr) GTEST_SKIP() << "the lab script names the file";
    const std::vector<std::string> chosen = {"Lab Camera 1", "Lab Gateway"};
    bool addressFieldEnabled = true;
    JobEnd seen;
    // A camera and a gateway: the window asks before one file goes to both.
    std::vector<std::string> asked;
    SetQuestionBoxHookForTesting([&](const std::string& text, const std::string&) {
        asked.push_back(text);
        return true;
    });
    RunInWindow(JobOnSelected(chosen, IDC_UPLOAD, "Firmware uploaded to ", &seen), 90,
                [&](CDialog& d) {
                    ASSERT_NE(dynamic_cast<CDlgUploadFirmware*>(&d), nullptr);
                    // The devices are the selected rows: no address to type.
                    addressFieldEnabled = Enabled(d, IDC_UPLOAD_REMOTE_IP);
                    CheckDlgButton(d.GetSafeHwnd(), IDC_UPLOAD_SEND_REBOOT, BST_UNCHECKED);
                    Click(d, IDC_UPLOAD_SEND_REBOOT);
                    SetText(d, IDC_UPLOAD_FILE_NAME, firmware);
                    Click(d, IDC_UPLOAD_START);
                });

    EXPECT_FALSE(addressFieldEnabled);
    EXPECT_EQ(asked,
              std::vector<std::string>{"These devices are of 2 types. Send the same file to all?"});
    EXPECT_EQ(seen.status, "Firmware uploaded to 2 of 2 devices.");
    EXPECT_EQ(seen.progress, 100);
    for (const std::string& name : chosen) {
        // After what the scan saw, if anything.
        EXPECT_TRUE(EndsWith(seen.notesByName[name], "firmware OK"))
            << name << ": " << seen.notesByName[name];
    }
}

// Two rows given a sequence of addresses: the preview shows it before anything is sent; one that
// would give the first device the address of another listed device is refused naming the row,
// with the dialog still open; the mended one moves both, one after the other, and the one re-scan
// that follows finds them at their new addresses, their notes kept. The two acknowledge by
// broadcast and as the command came: under Wine a unicast acknowledgement (the lab's switch) may
// go to the interface's other address, which only real Windows tells apart.
TEST_F(Win32WindowLab, AddressSequenceIsPreviewedRefusedOnAConflictThenApplied) {
    // By name, as the job takes them: the factory device (at .50 since the console moved it)
    // first.
    const std::vector<std::string> chosen = {"Factory Default", "Lab Camera 1"};
    std::vector<std::string> firstPreview, refusedPreview;
    bool stayedOpen = false;
    std::string switchMac;
    JobEnd seen, rescanned;
    std::vector<std::string> addressesAfterRescan;
    std::vector<LabStep> steps =
        JobOnSelected(chosen, IDC_SET_ADDRESS, "Set IP address on ", &seen);
    steps.push_back(StatusStartsWith("the re-scan", "Scanning ..."));
    steps.push_back(StatusStartsWith("the re-scan's end", "Scan finished."));
    steps.push_back({"the re-scan's rows", [&](CKevrinDlg& w) {
                         rescanned.notesByName = NotesByName(w);
                         addressesAfterRescan = Column(w.GetDlgItem(IDC_LIST_DEVICES), 4);
                         return true;
                     }});
    RunInWindow(std::move(steps), 40, [&](CDialog& d) {
        ASSERT_NE(dynamic_cast<CDlgSetIpSequence*>(&d), nullptr);
        const HWND main = GetWindow(d.GetSafeHwnd(), GW_OWNER);
        const HWND list = GetDlgItem(main, IDC_LIST_DEVICES);
        switchMac = Cell(list, std::max(RowOf(list, 0, "Lab Switch"), 0), 3);
        firstPreview = PreviewRows(d);
        SendMessageA(d.GetDlgItem(IDC_SEQ_FIRST_IP), IPM_SETADDRESS, 0, 0xC0A8470B);  // .11
        SetText(d, IDC_SEQ_STEP, "1");
        Click(d, IDC_SEQ_SET);
        refusedPreview = PreviewRows(d);
        // A modal dialog that ends gives its owner back at once.
        stayedOpen = IsWindowEnabled(main) == FALSE;
        SendMessageA(d.GetDlgItem(IDC_SEQ_FIRST_IP), IPM_SETADDRESS, 0, 0xC0A8473C);  // .60
        Click(d, IDC_SEQ_SET);
    });

    EXPECT_EQ(firstPreview,
              (std::vector<std::string>{
                  "Factory Default (02:56:54:C8:00:32) | 192.168.71.50 | 192.168.71.50",
                  "Lab Camera 1 (02:56:54:47:01:0A) | 192.168.71.10 | 192.168.71.51"}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "row 1 (02:56:54:C8:00:32): 192.168.71.11 is used by " + switchMac);
    ASSERT_FALSE(refusedPreview.empty());
    EXPECT_EQ(refusedPreview[0],
              "Factory Default (02:56:54:C8:00:32) | 192.168.71.50 | 192.168.71.11");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(seen.status, "Set IP address on 2 of 2 devices. Waiting 2 seconds ...");
    for (const std::string& name : chosen) {
        // After what the scan saw, if anything (Wine's second worker on lan1 sees the factory
        // device twice).
        EXPECT_TRUE(EndsWith(seen.notesByName[name], "address set"))
            << name << ": " << seen.notesByName[name];
        EXPECT_TRUE(EndsWith(rescanned.notesByName[name], "confirmed"))
            << name << ": " << rescanned.notesByName[name];
    }
    const auto listed = [&](const char* address) {
        return std::find(addressesAfterRescan.begin(), addressesAfterRescan.end(), address) !=
               addressesAfterRescan.end();
    };
    for (const char* moved : {"192.168.71.60", "192.168.71.61"}) EXPECT_TRUE(listed(moved));
    for (const char* left : {"192.168.71.50", "192.168.71.10"}) EXPECT_FALSE(listed(left));
}
}  // namespace
}  // namespace vantrel
