// The Windows build's main window and About box, over real Win32 dialogs made from the same
// templates (ui/resources.cpp). They behave as the Qt windows of ui/ do; only the controls they
// speak to are native.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/dialog.h"
#include "ui/kevrin_flow.h"

namespace vantrel {

/// The main window over Win32: the flows are CKevrinFlow's, this gives them the native controls.
class CKevrinDlg : public CDialog, public CKevrinFlow {
  public:
    CKevrinDlg();
    /// The window is gone by the time this runs (DoModal has returned); then the flow stops and
    /// waits for its workers, which find the window gone.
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

    HWND m_btnReboot = nullptr;
    HWND m_btnSetAddress = nullptr;
    HWND m_btnUpload = nullptr;
    HWND m_listDevices = nullptr;
    HWND m_btnScan = nullptr;
    HWND m_btnQuit = nullptr;
    HWND m_progress = nullptr;

  private:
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

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(CDialog* parent = nullptr);
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

    std::string m_strVersion;
};

}  // namespace vantrel
