// The reference for the window's start-up figures: the smallest Qt Widgets program that shows
// one dialog.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    return dialog.exec();
}
