// vantrel.exe: the Windows desktop application; it runs the main window until it closes.
#include <windows.h>

#include "ui/win32/kevrin_dlg.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    vantrel::InitDialogControls();
    vantrel::CKevrinDlg dialog;
    dialog.DoModal();  // nobody uses the dialog's result
    return 0;
}
