# The Windows build's window: our dialog layer over real Win32 dialogs and common controls, the
# windows of ui/win32, and the resources (icon, manifest).
