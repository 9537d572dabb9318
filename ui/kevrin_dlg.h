// The main window: the device list, the five buttons, the status line and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/dialog.h"
#include "ui/common/device_rows.h"
#include "ui/kevrin_flow.h"

class QAction;
class QTreeWidget;
class QPushButton;
class QProgressBar;

namespace vantrel {

/// The main window over Qt: the flows are CKevrinFlow's, this gives them the Qt controls.
class CKevrinDlg : public CDialog, public CKevrinFlow {
  public:
    explicit CKevrinDlg(QWidget* parent = nullptr);
    /// Takes the window away first; then the flow stops and waits for the scan workers, the
    /// acknowledgement waiter and the upload worker: a worker inside its send to the window is
    /// released rather than waited for, and nothing they post arrives any more.
    ~CKevrinDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    long OnCopyData(const CopyData& copyData) override;
    void OnSysCommand(unsigned id) override;
    void OnTimer(unsigned id) override;
    void OnCommand(int id) override;

    void OnReboot() override;
    void OnSetAddress() override;
    void OnUploadFirmware() override;
    void OnQuit() override;
    void EnableButtons(bool enable) override;
    /// The context menu's entries beside About.
    void OnSearchAddresses();
    void OnCopy(bool allRows);
    void OnExportList();
    void OnOpenWebPage();

    /// The width each of the five columns gets in a list whose client area is `width` wide.
    static int ColumnWidthFor(int listClientWidth) { return listClientWidth / 5; }

    QPushButton* m_btnReboot = nullptr;
    QPushButton* m_btnSetAddress = nullptr;
    QPushButton* m_btnUpload = nullptr;
    QTreeWidget* m_listDevices = nullptr;
    QPushButton* m_btnScan = nullptr;
    QPushButton* m_btnQuit = nullptr;
    QProgressBar* m_progress = nullptr;
    QAction* m_actionSearch = nullptr;
    QAction* m_actionCopy = nullptr;
    QAction* m_actionCopyAll = nullptr;
    QAction* m_actionExport = nullptr;
    QAction* m_actionOpenWebPage = nullptr;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// The texts of the listed rows, all of them or the selected one.
    std::vector<DeviceRowTexts> ListedRows(bool allRows) const;

    WindowHandle FlowWindow() const override { return Handle(); }
    void ShowStatus() override { UpdateData(false); }
    void ClearDeviceList() override;
    void FillDeviceList() override;
    const DeviceRecord* SelectedRecord() const override;
    void ResetProgress() override;
    int ProgressPos() const override;
    void SetProgressPos(int position) override;
    void StartTimer(unsigned id, unsigned millis) override {
        SetTimer(id, static_cast<int>(millis));
    }
    void StopTimer(unsigned id) override { KillTimer(id); }
};

}  // namespace vantrel
