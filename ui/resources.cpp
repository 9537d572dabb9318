// The application's resources: strings, the dialog templates as data, and icon 128.
#include "ui/resources.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace vantrel {
namespace {

constexpr std::array<DialogControl, 10> MAIN_CONTROLS = {{
    {IDC_QUIT, ControlKind::PushButton, "Quit", 403, 163, 50, 14, STYLE_TABSTOP},
    {IDC_LIST_DEVICES, ControlKind::ListView, "", 7, 7, 372, 138, STYLE_TABSTOP},
    {IDC_SCAN, ControlKind::PushButton, "Scan", 389, 30, 64, 14, STYLE_TABSTOP},
    {IDC_REBOOT, ControlKind::PushButton, "Reboot", 389, 54, 64, 14, STYLE_TABSTOP},
    {IDC_SET_ADDRESS, ControlKind::PushButton, "Set IP address", 389, 78, 64, 14, STYLE_TABSTOP},
    {IDC_UPLOAD, ControlKind::PushButton, "Upload firmware", 389, 102, 64, 14, STYLE_TABSTOP},
    {-1, ControlKind::StaticText, "Device operations:", 389, 15, 61, 8, STYLE_NONE},
    {IDC_STATUS, ControlKind::StaticText, "Static", 7, 151, 372, 8, STYLE_NONE},
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 7, 163, 372, 14, STYLE_NONE},
    {IDR_MAINFRAME, ControlKind::StaticIcon, "", 410, 128, 20, 20, STYLE_NONE},
}};

constexpr std::array<DialogControl, 4> ABOUT_CONTROLS = {{
    {IDR_MAINFRAME, ControlKind::StaticIcon, "", 11, 13, 20, 20, STYLE_NONE},
    {IDC_VERSION, ControlKind::StaticText, "Vantrel, Version 1.0", 44, 12, 128, 8, STYLE_NO_PREFIX},
    {1, ControlKind::DefPushButton, "OK", 130, 42, 50, 14, STYLE_TABSTOP},
    {-1, ControlKind::StaticText, "For the maker's network devices.", 44, 24, 132, 8, STYLE_NONE},
}};

}  // namespace

const DialogTemplate MAIN_DIALOG_TEMPLATE = {IDD_VANTREL_DIALOG, "Vantrel", 460, 186,
                                             MAIN_CONTROLS};
const DialogTemplate ABOUT_DIALOG_TEMPLATE = {IDD_ABOUTBOX, "About Vantrel", 187, 63,
                                              ABOUT_CONTROLS};

const char* LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return "&About Vantrel...";
        default:
            return "";
    }
}

QIcon LoadAppIcon() {
    // A rounded tile with three linked nodes: a device finding its neighbours.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x1f, 0x7a, 0xc4));
    tile.setColorAt(1, QColor(0x0c, 0x3d, 0x73));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    const QPointF hub(32, 36), left(14, 18), right(50, 18), bottom(32, 54);
    p.setPen(QPen(QColor(255, 255, 255, 220), 4, Qt::SolidLine, Qt::RoundCap));
    for (const QPointF& node : {left, right, bottom}) p.drawLine(hub, node);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xc8, 0x3d));
    p.drawEllipse(hub, 8, 8);
    p.setBrush(Qt::white);
    for (const QPointF& node : {left, right, bottom}) p.drawEllipse(node, 5.5, 5.5);
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace vantrel
