// The main window: the device list, the five buttons, the status line and the progress bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "ui/common/device_rows.h"
#include "ui/kevrin_flow.h"

namespace vantrel {

/// The main window: the flows are CKevrinFlow's, this gives them the controls and the menu.
class CKevrinDlg : public CDialog, public CKevrinFlow {
  public:
    CKevrinDlg();
    /// Takes the window away first; then the flow stops and waits for the scan workers, the
    /// acknowledgement waiter and the upload worker: a worker inside its send to the window is
    /// released rather than waited for, and nothing they post arrives any more.
    ~CKevrinDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    long OnCopyData(const CopyData& copyData) override;
    void OnSysCommand(unsigned id) override;
    void OnContextMenu() override;
    void OnTimer(unsigned id) override;
    void OnCommand(int id) override;
    /// Return and Escape (and the title bar's close box) end the window as Quit does: asking
    /// first while a job would be cut off.
    void OnOK() override;
    void OnCancel() override;
    void OnListHeaderClick(int id, int column) override;
    void OnEditChange(int id) override;

    void OnReboot() override;
    void OnSetAddress() override;
    void OnUploadFirmware() override;
    void OnQuit() override;
    void EnableButtons(bool enable) override;
    std::vector<DeviceRecord> SelectedRecords() const override;
    std::vector<std::uint64_t> SelectedKeys() const override;
    /// The menu's entries beside About.
    void OnSearchAddresses();
    void OnCopy(bool allRows);
    void OnExportList();
    void OnOpenWebPage();
    void OnCompareWithList();
    /// The selected device's timeline and jobs from the store, in a dialog once it answers.
    void OnDeviceHistory();

    /// The width each column gets in a list whose client area is `width` wide.
    static int ColumnWidthFor(int listClientWidth) {
        return listClientWidth / static_cast<int>(DEVICE_LIST_HEADINGS.size());
    }

    ButtonControl* m_btnReboot = nullptr;
    ButtonControl* m_btnSetAddress = nullptr;
    ButtonControl* m_btnUpload = nullptr;
    ListControl* m_listDevices = nullptr;
    ButtonControl* m_btnScan = nullptr;
    ButtonControl* m_btnQuit = nullptr;
    ProgressControl* m_progress = nullptr;
    EditControl* m_editFilter = nullptr;
    /// The status line as shown: m_strStatus, and while a filter is on the rows it shows.
    std::string m_strStatusShown;
    /// The button that had the focus when a job disabled it, and where the toolkit moved the
    /// focus then: the button gets it back at the job's end unless the user moved it meanwhile.
    int m_focusBeforeJob = 0;
    int m_focusDuringJob = 0;

  private:
    /// The texts of the shown rows in their order, all of them or the selected ones.
    std::vector<DeviceRowTexts> ListedRows(bool allRows) const;

    WindowHandle FlowWindow() const override { return Handle(); }
    void ShowStatus() override;
    void DeviceRowsInserted(int first, int count) override;
    void DeviceRowsReset(std::span<const std::uint64_t> selected) override;
    void DeviceRowsUpdated() override;
    void ResetProgress() override;
    int ProgressPos() const override;
    void SetProgressPos(int position) override;
    void StartTimer(unsigned id, unsigned millis) override {
        SetTimer(id, static_cast<int>(millis));
    }
    void StopTimer(unsigned id) override { KillTimer(id); }
};

}  // namespace vantrel
