// The reference for the window's start-up figures: the smallest Qt Widgets program that shows
// one dialog. `--text` adds one line of text and `--list` a five-column list beside it, to show
// what text and an item view cost on their own.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTreeWidget>
#include <cstring>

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
        }
    }
    return dialog.exec();
}
