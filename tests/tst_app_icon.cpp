// The window's icon is the picture the icon theme installs, built into the program at every size
// a window's icon is drawn at (the theme's largest is for launchers, which read the theme).
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QtTest>

#include "platform/dialog.h"

class TstAppIcon : public QObject {
    Q_OBJECT

  private slots:
    void WindowIconIsTheInstalledPictureAtEveryWindowSize() {
        const QIcon icon = vantrel::LoadAppIcon();
        QVERIFY2(!icon.isNull(), "no icon: the resources are not in the program");
        for (const int size : {16, 32, 48, 64, 128}) {
            const QString path = QStringLiteral(VANTREL_ICON_THEME_DIR "/%1x%1/apps/vantrel.png")
                                     .arg(QString::number(size));
            const QImage installed =
                QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(!installed.isNull(), qPrintable(path));
            const QImage shown = icon.pixmap(QSize(size, size))
                                     .toImage()
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(shown.size(), QSize(size, size));
            QVERIFY2(shown == installed, qPrintable(QStringLiteral("%1 px differs").arg(size)));
        }
    }
};

QTEST_MAIN(TstAppIcon)
#include "tst_app_icon.moc"
