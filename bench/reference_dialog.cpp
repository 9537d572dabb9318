// The reference for the window's start-up figures: the smallest Qt Widgets program that shows
// one dialog. `--text` adds one line of text and `--list` a five-column list beside it, to show
// what text and an item view cost on their own; `--full` gives it every kind of widget the main
// window has, at the window's size, with no logic behind them: the fair reference.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>

namespace {

void AddFullWindow(QDialog& dialog) {
    dialog.resize(805, 330);
    auto* list = new QTreeWidget(&dialog);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"),
                           QStringLiteral("Local interface"), QStringLiteral("Device MAC"),
                           QStringLiteral("Device IP"), QStringLiteral("Note")});
    list->setGeometry(12, 12, 650, 210);
    (new QLabel(QStringLiteral("Device operations:"), &dialog))->move(680, 26);
    int y = 50;
    for (const char* text : {"Scan", "Reboot", "Set IP address", "Upload firmware"}) {
        (new QPushButton(QString::fromLatin1(text), &dialog))->setGeometry(680, y, 112, 24);
        y += 42;
    }
    (new QLineEdit(&dialog))->setGeometry(12, 230, 650, 22);
    (new QLabel(QStringLiteral("Scan finished."), &dialog))->setGeometry(12, 262, 650, 14);
    (new QProgressBar(&dialog))->setGeometry(12, 284, 650, 24);
    (new QPushButton(QStringLiteral("Quit"), &dialog))->setGeometry(705, 284, 88, 24);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0) {
            auto* label = new QLabel(QStringLiteral("Scan finished."), &dialog);
            label->move(10, 10);
        } else if (std::strcmp(argv[i], "--list") == 0) {
            auto* list = new QTreeWidget(&dialog);
            list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"),
                                   QStringLiteral("Local interface"), QStringLiteral("Device MAC"),
                                   QStringLiteral("Device IP")});
            list->setGeometry(10, 40, 500, 200);
        } else if (std::strcmp(argv[i], "--full") == 0) {
            AddFullWindow(dialog);
        }
    }
    return dialog.exec();
}
